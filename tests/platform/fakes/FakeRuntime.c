/* A stand-in for the web view runtime; FAKE_MAJOR 0 makes the version query fail. */
unsigned int webkit_get_major_version (void)
{
    return FAKE_MAJOR;
}
unsigned int webkit_get_minor_version (void)
{
    return 42;
}
unsigned int webkit_get_micro_version (void)
{
    return 7;
}
