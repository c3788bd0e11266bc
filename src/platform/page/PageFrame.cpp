/*
 * Turns a text frame from the page into a PageCall. The frame must be a JSON object with a
 * whole-number "call" id, a "fn" text and an optional "args" list. When the JSON does not read, a
 * flat scan of the top level still recovers "call", so the page's promise can be settled with the
 * error. Call ids must be whole numbers from 0 to 2^53 - 1, and any other value becomes -1.
 * Problems are recorded in error, checked in order: the call number, then fn, then args.
 */
#include "platform/page/PageFrame.h"

#include "platform/text/JsonReader.h"

#include <cmath>

namespace vesk
{
namespace
{
constexpr double largestCallId = 9007199254740991.0; // 2^53 - 1: exact in a JavaScript number

// The call number of a value, or a negative value when it is not a whole number in range.
double callNumber (const juce::var& value)
{
    // Booleans, text and other types are not call numbers.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return -1.0;
    const auto number = static_cast<double> (value);
    // 7.0 gives 7, while 3.5, -1 and 1e16 give -1.
    if (! std::isfinite (number) || number < 0.0 || number > largestCallId || std::floor (number) != number)
        return -1.0;
    return number;
}

// Walks the top level of a frame that did not read, without building or recursing, to find the
// "call" member: scans strings and counts brackets.
class CallNumberScan
{
public:
    explicit CallNumberScan (std::string_view textIn) : text (textIn) {}

    double find()
    {
        blanks();
        if (! take ('{'))
            return -1.0;
        double found = -1.0;
        for (;;)
        {
            blanks();
            std::string_view key;
            if (! string (key))
                return found;
            blanks();
            if (! take (':'))
                return found;
            blanks();
            const auto valueStart = at;
            if (! skipValue())
                return key == "call" ? numberAt (valueStart) : found;
            // A later "call" key overrides an earlier one.
            if (key == "call")
                found = numberAt (valueStart);
            blanks();
            // No comma means the object ended or the text broke; whatever was found is returned.
            if (! take (','))
                return found;
        }
    }

private:
    bool atEnd() const { return at >= text.size(); }

    void blanks()
    {
        while (! atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    bool take (char c)
    {
        if (atEnd() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    // A string's raw contents (escapes left as they are).
    bool string (std::string_view& contents)
    {
        if (! take ('"'))
            return false;
        const auto start = at;
        while (! atEnd() && text[at] != '"')
            at += text[at] == '\\' ? 2 : 1;
        if (atEnd())
            return false;
        contents = text.substr (start, at - start);
        ++at;
        return true;
    }

    // Past one value at any depth; false when the text ends first.
    bool skipValue()
    {
        size_t depth = 0;
        while (! atEnd())
        {
            const char c = text[at];
            if (c == '"')
            {
                std::string_view ignored;
                if (! string (ignored))
                    return false;
            }
            else if (c == '[' || c == '{')
            {
                ++depth;
                ++at;
            }
            else if (c == ']' || c == '}')
            {
                // The closing bracket of the enclosing object ends the value and is not consumed.
                if (depth == 0)
                    return true;
                --depth;
                ++at;
            }
            else if (c == ',' && depth == 0)
                return true;
            else
                ++at;
            // A string or bracketed value that closes at depth 0 is complete.
            if (depth == 0 && (c == '"' || c == ']' || c == '}'))
                return true;
        }
        return depth == 0;
    }

    double numberAt (size_t start) const
    {
        auto end = start;
        // Only number characters are taken, so "call":"12" yields nothing and gives -1.
        while (end < text.size() && std::string_view ("-+.eE0123456789").find (text[end]) != std::string_view::npos)
            ++end;
        if (end == start)
            return -1.0;
        return callNumber (readJson (text.substr (start, end - start)).value);
    }

    std::string_view text;
    size_t at = 0;
};

PageCall refused (std::string_view frame, const juce::String& why)
{
    PageCall call;
    call.number = CallNumberScan (frame).find();
    call.error = "bad frame: " + why;
    return call;
}
} // namespace

PageCall readPageCall (std::string_view frame)
{
    const auto read = readJson (frame);
    // A frame nested too deeply is named as such; otherwise the reader's own error is used.
    if (! read.ok())
        return refused (frame, read.tooDeep ? juce::String ("nested too deeply") : read.error);
    if (read.value.getDynamicObject() == nullptr)
        return refused (frame, "not an object");

    PageCall call;
    call.number = callNumber (read.value.getProperty ("call", {}));
    const auto fn = read.value.getProperty ("fn", {});
    // args is kept even when a check below fails.
    call.args = read.value.getProperty ("args", {});
    if (call.number < 0.0)
        call.error = "bad frame: no usable call number";
    else if (! fn.isString())
        call.error = "bad frame: \"fn\" is not a text";
    else if (! (call.args.isArray() || call.args.isVoid()))
        call.error = "bad frame: \"args\" is not a list";
    else
        call.function = fn.toString();
    return call;
}
} // namespace vesk
