/* A library that loads but has no version query. */
int fake_runtime_unrelated (void)
{
    return 1;
}
