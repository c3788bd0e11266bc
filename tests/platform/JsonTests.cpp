/*
 * Tests the strict JSON reader, both writers and the page-call parser. readJson gives a result
 * with ok(), value, error, tooDeep and tooMany; each case is accepted or refused, and accepted
 * values are written back with toPageJsonBytes (compact, raw UTF-8) and compared byte for byte.
 * toFileJson is checked against juce::JSON::toString with the same layout, and the reader's value
 * kinds against juce::JSON::parse. Bad UTF-8 and unpaired surrogates are expected to come out as
 * the replacement character in both writers.
 */
#include "platform/page/PageFrame.h"
#include "platform/text/JsonReader.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace vesk
{
namespace
{
// Joins text times times over; zero or a negative count gives an empty string.
std::string repeated (const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// For example nested (2) is "[[]]", a list nested depth levels deep with nothing inside.
std::string nested (int depth)
{
    return repeated ("[", depth) + repeated ("]", depth);
}

// A text holding one code unit that is no character: juce::String keeps it as ED A0 80.
juce::String loneSurrogate()
{
    // Used as a key and a value below, so the writers meet a surrogate that has no partner.
    return juce::String::charToString ((juce::juce_wchar) 0xD800);
}

// Same kinds and values at every place, keys in the same order.
void expectSameShape (const juce::var& a, const juce::var& b, const std::string& where)
{
    // ASSERT returns from this call only, so a mismatch ends that branch while sibling branches
    // are still checked.
    ASSERT_EQ (a.isInt(), b.isInt()) << where;
    ASSERT_EQ (a.isInt64(), b.isInt64()) << where;
    ASSERT_EQ (a.isDouble(), b.isDouble()) << where;
    ASSERT_EQ (a.isString(), b.isString()) << where;
    ASSERT_EQ (a.isBool(), b.isBool()) << where;
    ASSERT_EQ (a.isVoid(), b.isVoid()) << where;
    ASSERT_EQ (a.isArray(), b.isArray()) << where;
    // Objects are told apart by whether a DynamicObject is attached.
    ASSERT_EQ (a.getDynamicObject() != nullptr, b.getDynamicObject() != nullptr) << where;
    if (auto* array = a.getArray())
    {
        // b holds an array here because isArray matched above.
        ASSERT_EQ (array->size(), b.getArray()->size()) << where;
        for (int i = 0; i < array->size(); ++i)
            expectSameShape ((*array)[i], (*b.getArray())[i], where + "/" + std::to_string (i));
    }
    else if (auto* object = a.getDynamicObject())
    {
        const auto& mine = object->getProperties();
        const auto& theirs = b.getDynamicObject()->getProperties();
        ASSERT_EQ (mine.size(), theirs.size()) << where;
        for (int i = 0; i < mine.size(); ++i)
        {
            // Names are compared by position, so the same keys in another order fail; the reader
            // must keep insertion order as the framework's parser does.
            ASSERT_EQ (mine.getName (i), theirs.getName (i)) << where;
            expectSameShape (*mine.getVarPointerAt (i), *theirs.getVarPointerAt (i),
                             where + "/" + mine.getName (i).toString().toStdString());
        }
    }
    else
        ASSERT_TRUE (a == b) << where << ": " << a.toString() << " vs " << b.toString();
}
} // namespace

// Duplicate keys keep the first key's position but take the last value, so {"a":1,"a":2,"b":3}
// comes back as {"a":2,"b":3}.
TEST (JsonReader, ReadsStrictlyAndWritesBackAsThePageSeesIt)
{
    // 256 levels is the deepest accepted by default; the next test shows 257 is refused.
    const auto deepest = nested (256);
    // Numbers follow the grammar strictly, with no leading zero, bare point, plus sign or empty
    // exponent. -0 writes as 0, and 1e400, too big for a double, writes as null. An escaped
    // surrogate with no partner becomes the replacement character, while an escaped pair joins
    // into one four-byte character.
    const struct
    {
        std::string text;
        const char* page; // nullptr: refused
    } cases[] = {
        {R"({"a":1,"b":[true,false,null,"x"],"c":{}})", R"({"a":1,"b":[true,false,null,"x"],"c":{}})"},
        {" \t\r\n[1]\n ", "[1]"},
        {R"({"a":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        // text after the value
        {"[1] x", nullptr},
        {"{} {}", nullptr},
        {"[1],", nullptr},
        {"", nullptr},
        {"  ", nullptr},
        // surrogates escaped, and as bytes that are not UTF-8
        {R"("B\ud800")", "\"B\xef\xbf\xbd\""},
        {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
        {R"("\ude00\ud83d")", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {R"("\ud800\u0041")", "\"\xef\xbf\xbd"
                              "A\""},
        {R"("\ud800\ud83d\ude00")", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\""},
        {"\"\xed\xa0\x80\"", "\"\xef\xbf\xbd\""},
        {"\"\xed\xa0\xbd\xed\xb8\x80\"", "\"\xf0\x9f\x98\x80\""},
        {"\"\xff\xfe\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\"\xc3\"", "\"\xef\xbf\xbd\""},
        {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
        // escapes
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\a")", R"("\u0007")"},
        {R"("\u0000")", nullptr},
        {R"("\x")", nullptr},
        {R"("\u12")", nullptr},
        {"\"a\tb\"", nullptr},
        {"'x'", nullptr},
        // numbers
        {"-0", "0"},
        {"1E3", "1000"},
        {"2.5e-3", "0.0025"},
        {"1e400", "null"},
        {"01", nullptr},
        {"1.", nullptr},
        {".5", nullptr},
        {"-", nullptr},
        {"+1", nullptr},
        {"1e", nullptr},
        {"- 1", nullptr},
        // structure
        {R"({"":1})", nullptr},
        {R"({"a" 1})", nullptr},
        {R"({"a":1,})", nullptr},
        {"[1,]", nullptr},
        {"{a:1}", nullptr},
        {"[1 2]", nullptr},
        {"tru", nullptr},
        {"truex", nullptr},
        {"[", nullptr},
        {deepest, deepest.c_str()},
    };
    for (const auto& c : cases)
    {
        const auto read = readJson (std::string_view (c.text));
        // The reader's error is printed on a mismatch to show where it stopped.
        ASSERT_EQ (read.ok(), c.page != nullptr) << c.text << " " << read.error;
        // A refused read must leave value void, not a partly built tree.
        if (c.page != nullptr)
            EXPECT_EQ (toPageJsonBytes (read.value), c.page) << c.text;
        else
            EXPECT_TRUE (read.value.isVoid()) << c.text;
    }
}

// Each case breaks the limit in its own way: one level over, a huge unclosed list, objects nested
// through key values, and a deep args list after a valid prefix. The 100000-level texts check that
// the refusal comes from the depth count rather than from running out of stack.
TEST (JsonReader, RefusesDeepNestingWithoutRecursing)
{
    const std::string cases[] = {
        nested (257),
        repeated ("[", 100000),
        repeated ("{\"a\":", 300) + "1" + repeated ("}", 300),
        R"({"call":1,"args":)" + repeated ("[", 100000),
    };
    for (const auto& text : cases)
    {
        const auto read = readJson (std::string_view (text));
        EXPECT_FALSE (read.ok()) << text.substr (0, 40);
        EXPECT_TRUE (read.tooDeep) << text.substr (0, 40);
        EXPECT_TRUE (read.error.endsWith ("nested too deeply")) << read.error;
    }
    // tooDeep is set only for depth; other refusals leave it false.
    EXPECT_FALSE (readJson ("[1] x").tooDeep);
    // The second argument sets the limit, and a limit of 20 allows exactly 20 levels.
    EXPECT_TRUE (readJson (std::string_view (nested (20)), 20).ok());
    EXPECT_TRUE (readJson (std::string_view (nested (21)), 20).tooDeep);
    EXPECT_EQ (readJson ("[1,\n  2] x").error, "line 2, column 6: text after the value");
}

// Every value counts against the budget, containers and keys' values included; the value past it
// stops the read where it stands.
TEST (JsonReader, StopsAtTheFirstValuePastItsBudget)
{
    // values is the exact count for each text. For {"a":{},"b":[null,true]} the count is the
    // object, {}, the list, null and true, five in all; keys are not counted.
    const struct
    {
        const char* text;
        size_t values;
    } cases[] = {{"1", 1}, {"[]", 1}, {"[1,2,3]", 4}, {R"({"a":{},"b":[null,true]})", 5}, {R"(["x",{"k":"y"}])", 4}};
    for (const auto& c : cases)
    {
        EXPECT_TRUE (readJson (std::string_view (c.text), jsonNestingLimit, c.values).ok()) << c.text;
        // Every case has values of at least 1, so subtracting 1 does not wrap the size_t.
        const auto refused = readJson (std::string_view (c.text), jsonNestingLimit, c.values - 1);
        EXPECT_TRUE (refused.tooMany) << c.text;
        EXPECT_FALSE (refused.tooDeep) << c.text;
        EXPECT_TRUE (refused.error.endsWith ("too many values")) << refused.error;
        EXPECT_TRUE (refused.value.isVoid()) << c.text;
    }
    EXPECT_EQ (readJson (std::string_view ("[{},\n{},{}]"), jsonNestingLimit, 3).error,
               "line 2, column 4: too many values");
    // tooMany is set only for the budget; other refusals leave it false.
    EXPECT_FALSE (readJson ("[1] x").tooMany);
}

TEST (JsonReader, LimitsTheNumberOfKeyNames)
{
    // Builds a list of repeats objects, each with the keys k0 to k(names-1) and the value r. 1000
    // distinct names across 20 objects pass, so a name used again does not count again. 1001
    // distinct names in one object are refused.
    const auto objectWithKeys = [] (int names, int repeats)
    {
        std::string text = "[";
        for (int r = 0; r < repeats; ++r)
        {
            text += r > 0 ? ",{" : "{";
            for (int i = 0; i < names; ++i)
                text += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":" + std::to_string (r);
            text += "}";
        }
        return text + "]";
    };
    const auto many = readJson (objectWithKeys (1000, 20));
    ASSERT_TRUE (many.ok()) << many.error;
    // The last key of the last object holds that object's index, 19.
    EXPECT_EQ ((int) many.value[19]["k999"], 19);
    const auto tooMany = readJson (objectWithKeys (1001, 1));
    EXPECT_FALSE (tooMany.ok());
    EXPECT_TRUE (tooMany.error.endsWith ("too many different keys")) << tooMany.error;
}

TEST (JsonReader, GivesTheShapesOfTheFrameworksReader)
{
    const juce::String text = R"({
        "formatVersion": 1, "meta": {"name": "Song \u00e9 \"q\"", "empty": {}},
        "numbers": [0, -0, 7, -7, 2147483647, -2147483647, 2147483648, -2147483648, 9223372036854775807,
                    1.0, -2.5, 1e3, 1.5e-7, 123456789.125],
        "flags": [true, false, null], "nested": [[], [[{"k": [1]}]]], "dup": 1, "dup": "two"
    })";
    const auto read = readJson (text);
    ASSERT_TRUE (read.ok()) << read.error;
    // An empty where starts the paths at the root, so a message reads like "/numbers/6".
    expectSameShape (read.value, juce::JSON::parse (text), "");

    // Integers that fit in 32 bits read as int, larger ones that fit in 64 bits read as int64, and
    // a point or a value beyond int64 gives double. -2147483648 comes out as int64, as it does
    // with the framework's parser in the comparison above.
    const struct
    {
        const char* text;
        bool isInt, isInt64, isDouble;
    } numbers[] = {
        {"2147483647", true, false, false},
        {"-2147483647", true, false, false},
        {"2147483648", false, true, false},
        {"-2147483648", false, true, false},
        {"9223372036854775807", false, true, false},
        {"9223372036854775808", false, false, true},
        {"1.0", false, false, true},
        {"0", true, false, false},
    };
    for (const auto& n : numbers)
    {
        const auto value = readJson (n.text).value;
        EXPECT_EQ (value.isInt(), n.isInt) << n.text;
        EXPECT_EQ (value.isInt64(), n.isInt64) << n.text;
        EXPECT_EQ (value.isDouble(), n.isDouble) << n.text;
    }
    // The largest int64 comes through exactly, with no loss through double.
    EXPECT_EQ ((juce::int64) readJson ("9223372036854775807").value, std::numeric_limits<juce::int64>::max());
}

TEST (Utf8, ReplacesWhatIsNotACharacter)
{
    const std::string fffd = "\xef\xbf\xbd";
    // The number of replacements depends on the case. A cut but otherwise valid start, or a lone
    // surrogate, gives one. Overlong and out-of-range forms give one per byte. Two surrogate
    // halves in a row are joined into one four-byte character.
    const struct
    {
        std::string bytes;
        std::string valid;
    } cases[] = {
        {"plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xed\xa0\x80", fffd},                           // a lone high surrogate
        {"\xed\xb0\x80x", fffd + "x"},                    // a lone low surrogate
        {"\xed\xa0\xbd\xed\xb8\x80", "\xf0\x9f\x98\x80"}, // a pair, written in two halves
        {"\xc0\x80", fffd + fffd},                        // an overlong NUL
        {"\xe0\x80\x80", fffd + fffd + fffd},             // an overlong form
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xe1\x80"
         "A",
         fffd + "A"}, // a cut sequence
        {"\xff", fffd},
        {"\x80", fffd},
        {"\xef\xbf\xbd", fffd},
    };
    for (const auto& c : cases)
        EXPECT_EQ (utf8::valid (c.bytes), c.valid) << c.bytes;
}

TEST (JsonWriter, WritesValidUtf8WhateverTheStringsHold)
{
    const auto lone = loneSurrogate();
    // Once withKey holds the DynamicObject, the var's reference count keeps it alive.
    auto* object = new juce::DynamicObject();
    // The key and the value both end in the lone surrogate, so keys are checked as well as values.
    object->setProperty (juce::Identifier ("k" + lone), "v" + lone);
    const juce::var withKey (object);

    const struct
    {
        juce::var value;
        const char* page;
        const char* file;
    } cases[] = {
        {lone, "\"\xef\xbf\xbd\"", "\"\\ufffd\""},
        {"B" + lone + "C",
         "\"B\xef\xbf\xbd"
         "C\"",
         "\"B\\ufffdC\""},
        {juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\""},
        {juce::String::fromUTF8 ("caf\xc3\xa9"), "\"caf\xc3\xa9\"", "\"caf\\u00e9\""},
        {juce::String::charToString (7), "\"\\u0007\"", "\"\\u0007\""},
        {juce::String::charToString (0x7f), "\"\x7f\"", "\"\\u007f\""},
        {withKey, "{\"k\xef\xbf\xbd\":\"v\xef\xbf\xbd\"}", "{\r\n  \"k\\ufffd\": \"v\\ufffd\"\r\n}"},
    };
    for (const auto& c : cases)
    {
        // Both writers get the same value; only the escaping and layout differ.
        EXPECT_EQ (toPageJsonBytes (c.value), c.page);
        EXPECT_EQ (toFileJson (c.value).toStdString(), c.file);
    }
}

TEST (JsonWriter, FileLayoutIsTheFrameworksLayout)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("empty", new juce::DynamicObject());
    inner->setProperty ("none", juce::Array<juce::var>());
    inner->setProperty ("text", juce::String::fromUTF8 ("q\"b\\s/ \n\t caf\xc3\xa9 \xf0\x9f\x98\x80"));
    auto* root = new juce::DynamicObject();
    root->setProperty ("formatVersion", 1);
    root->setProperty ("frames", juce::int64 (5000000000));
    root->setProperty ("numbers", juce::Array<juce::var>{0.1, 1e-7, 123456789.5, -2.5, 128.0, 1e300, 3});
    root->setProperty ("flags", juce::Array<juce::var>{true, false, juce::var()});
    root->setProperty ("inner", juce::var (inner));
    root->setProperty ("list",
                       juce::Array<juce::var>{juce::var (new juce::DynamicObject()), juce::Array<juce::var>{1}});
    const juce::var value (root);
    // The reference is juce::JSON::toString with allOnOneLine false and at most 15 decimal places.
    // The value covers int64, tiny and huge doubles, null, empty objects and lists, and text that
    // needs escaping.
    EXPECT_EQ (toFileJson (value), juce::JSON::toString (value, false, 15));
}

TEST (PageFrame, ReadsCallsAndNamesTheCallOfARefusedFrame)
{
    const auto deep = repeated ("[", 100000);
    // number is the call number that readPageCall reports, or -1 when none can be read. A refused
    // frame still reports its number when one was found, even when "call" comes after the refused
    // args, as in the case for call 8. A text, a fraction, a negative number and 9007199254740992
    // all count as no usable number.
    const struct
    {
        std::string frame;
        double number;
        const char* function; // nullptr: refused
        const char* error;    // the end of the refusal
    } cases[] = {
        {R"({"call":5,"fn":"veskCommand","args":["x",{}]})", 5, "veskCommand", ""},
        {R"({"call":6,"fn":"f"})", 6, "f", ""},
        {R"({"call":7,"fn":"veskCommand","args":)" + deep, 7, nullptr, "nested too deeply"},
        {R"({"fn":"f","args":)" + nested (100000) + R"(,"call":8})", 8, nullptr, "nested too deeply"},
        {R"({"call":9,"fn":"f","args":[]} x)", 9, nullptr, "text after the value"},
        {R"({"call":10,"fn":3,"args":[]})", 10, nullptr, "\"fn\" is not a text"},
        {R"({"call":11,"fn":"f","args":{}})", 11, nullptr, "\"args\" is not a list"},
        {R"({"call":12,"fn":"f","args":[1,2)", 12, nullptr, "expected ',' or ']'"},
        {R"({"call":"13","fn":"f"})", -1, nullptr, "no usable call number"},
        {R"({"call":1.5,"fn":"f"})", -1, nullptr, "no usable call number"},
        {R"({"call":-1,"fn":"f"})", -1, nullptr, "no usable call number"},
        {R"({"call":9007199254740992,"fn":"f"})", -1, nullptr, "no usable call number"},
        {R"({"fn":"f"})", -1, nullptr, "no usable call number"},
        {"[1]", -1, nullptr, "not an object"},
        {"garbage", -1, nullptr, "not a JSON value"},
    };
    for (const auto& c : cases)
    {
        const auto call = readPageCall (c.frame);
        const auto shown = c.frame.substr (0, 60);
        // number is compared in every case, refused ones included.
        EXPECT_EQ (call.number, c.number) << shown;
        EXPECT_EQ (call.ok(), c.function != nullptr) << shown << " " << call.error;
        if (c.function != nullptr)
            EXPECT_EQ (call.function, c.function) << shown;
        else
        {
            // Every refusal starts with "bad frame: " and ends with its specific reason.
            EXPECT_TRUE (call.error.startsWith ("bad frame: ")) << call.error;
            EXPECT_TRUE (call.error.endsWith (c.error)) << shown << " " << call.error;
        }
    }

    // An escaped lone surrogate inside args reaches the value as the replacement character.
    const auto named = readPageCall (R"({"call":1,"fn":"veskCommand","args":["track.add",{"name":"B\ud800"}]})");
    ASSERT_TRUE (named.ok());
    EXPECT_EQ (named.args[1]["name"].toString(), juce::String::fromUTF8 ("B\xef\xbf\xbd"));
}
} // namespace vesk
