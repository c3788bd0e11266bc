/*
 * Checks vesk::toPageJson against exact expected text and PageView::isInsideOrigin against a table
 * of URLs. The JSON cases cover each var kind. Whole numbers print without a fraction. Non-finite
 * doubles and binary blocks become null. Strings escape quotes, backslashes and control characters
 * but leave the slash and multibyte UTF-8 bytes as they are. Objects keep their insertion order. A
 * self-referencing object must give bounded output that ends in null.
 */
#include "platform/page/PageView.h"
#include "platform/text/JsonWriter.h"

#include <gtest/gtest.h>
#include <limits>

TEST (PageJson, WritesStrictOneLineJson)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("b", 2);
    object->setProperty ("a", juce::Array<juce::var>{1.5, juce::var(), true, "x"});
    // "b" is set before "a" and the expected text keeps that order, so the writer must not sort
    // keys.
    const juce::var nested (object);

    const struct
    {
        juce::var value;
        const char* json;
    } cases[] = {
        {juce::var(), "null"},
        {juce::var::undefined(), "null"},
        {true, "true"},
        {42, "42"},
        {juce::int64 (1) << 40, "1099511627776"},
        {0.1, "0.1"},
        {128.0, "128"},
        {-2.5e-300, "-2.5e-300"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {juce::String ("q\"b\\s/"), "\"q\\\"b\\\\s/\""},
        {juce::String ("\b\f\n\r\t") + juce::String::charToString (1) + juce::String::charToString (0x1f),
         "\"\\b\\f\\n\\r\\t\\u0001\\u001f\""},
        {juce::String::fromUTF8 ("\xc3\xa9\xe2\x82\xac"), "\"\xc3\xa9\xe2\x82\xac\""},
        {nested, "{\"b\":2,\"a\":[1.5,null,true,\"x\"]}"},
        {juce::var (juce::MemoryBlock ("ab", 2)), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (vesk::toPageJson (c.value).toStdString(), c.json);
}

TEST (PageJson, SelfReferenceEndsInNull)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("self", juce::var (object.get()));
    const auto json = vesk::toPageJson (juce::var (object.get()));
    // At some depth the next self reference is written as null; the text must hold that innermost
    // object and close with at least three braces.
    EXPECT_TRUE (json.contains ("{\"self\":null}") && json.endsWith ("}}}"));
    // The length bound shows the nesting stops instead of following the cycle.
    EXPECT_LT (json.length(), 4000);
    object->removeProperty ("self"); // break the cycle so the object is freed
}

TEST (PageView, StaysInsideItsOrigin)
{
    const juce::String origin = "http://127.0.0.1:4321";
    // The port must match in full: ":43210" and ":4321.example.com" begin with the origin text yet
    // are outside it, so a bare prefix test cannot pass these cases.
    const struct
    {
        const char* url;
        bool inside;
    } cases[] = {
        {"http://127.0.0.1:4321/", true},
        {"http://127.0.0.1:4321/__vesk/enter?ticket=ab", true},
        {"http://127.0.0.1:4321", true},
        {"http://127.0.0.1:43210/", false},
        {"http://127.0.0.1:4321.example.com/", false},
        {"http://localhost:4321/", false},
        {"https://example.com/", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (vesk::PageView::isInsideOrigin (c.url, origin), c.inside) << c.url;
    // An empty origin matches nothing, not even a URL that matches the real one.
    EXPECT_FALSE (vesk::PageView::isInsideOrigin ("http://127.0.0.1:4321/", {}));
}
