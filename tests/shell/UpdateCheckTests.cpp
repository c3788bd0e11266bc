/*
 * Tests the update check end to end: readUpdateFeed decides from feed text, the running version
 * and a seen-version file whether to announce, showUpdatePrompt asks through a message box,
 * records the version and opens a page, fetchUpdateFeed accepts only modest successful HTTP
 * answers, and checkForUpdate ties these together from a worker thread. The URL opener is replaced
 * by a shell script that records the URL it is given, and FeedServer answers HTTP requests on a
 * loopback port. Message boxes are answered by responders set per test and cleared in TearDown.
 */
#include "platform/MessageBoxes.h"
#include "platform/UrlOpener.h"
#include "shell/UpdateCheck.h"
#include "shell/VeskApplication.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace vesk
{
namespace
{
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own temp folder for the seen file, the opened-URL record and the
        // opener script.
        folder = test::makeTempFolder ("update");
        seen = folder.getChildFile ("VESK").getChildFile ("update-seen.txt");
        opened = folder.getChildFile ("opened.txt");
        const auto opener = folder.getChildFile ("fake-open");
        // Written beside and moved into place, so the file never shows half written.
        const auto path = opened.getFullPathName();
        // The script saves exactly its first argument, with no newline, so the file's text can be
        // compared to the URL directly.
        opener.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + path + ".part\" && mv \"" + path + ".part\" \""
                                    + path + "\"\n",
                                false, false, "\n");
        opener.setExecutePermission (true);
        // From here on, opening a URL runs this script.
        setUrlOpenerProgram (opener.getFullPathName());
    }

    void TearDown() override
    {
        setMessageBoxResponder ({});
        // Restores the platform opener and clears the responder so no later test is answered by
        // this fixture's lambda.
        setUrlOpenerProgram ("xdg-open");
    }

    // Shows the prompt, answers it, and returns what the browser was asked to open ("" for nothing).
    juce::String answerPrompt (const UpdateNotice& notice, bool ok)
    {
        opened.deleteFile();
        setMessageBoxResponder (
            [this, ok] (const juce::String& title, const juce::String& message)
            {
                shownTitle = title;
                shownMessage = message;
                return ok;
            });
        showUpdatePrompt ("0.1.0", notice, seen);
        // Runs the queued messages so the prompt is shown and answered before the result is
        // checked.
        test::dispatchPending();
        if (ok)
            test::pumpUntil ([this] { return opened.existsAsFile(); }, 10000);
        else
            juce::Thread::sleep (100); // the browser, were it asked, would have written by now
        return opened.existsAsFile() ? opened.loadFileAsString() : juce::String();
    }

    juce::File folder, seen, opened;
    juce::String shownTitle, shownMessage;
};

TEST_F (UpdateCheckTest, TheFeedIsReadAgainstTheRunningAndTheSeenVersion)
{
    struct Case
    {
        const char* feed;
        const char* seenText; // nullptr: no seen file
        const char* version;  // nullptr: nothing to announce
    };
    // The running version is 0.1.0 throughout. The version is trimmed; any version other than the
    // running and the seen one is announced, older ones (0.0.9) included and numbers turned into
    // text (2). Empty or missing versions, text that is not one JSON object, trailing garbage and
    // a top-level array give nothing; a seen file holding the version, even with whitespace around
    // it, suppresses it.
    const std::vector<Case> cases{
        {R"({"version": "0.1.0"})", nullptr, nullptr},
        {R"({"version": "  0.2.0 \n", "url": " https://x.invalid/d ", "notes": " n "})", nullptr, "0.2.0"},
        {R"({"version": "0.0.9"})", nullptr, "0.0.9"},
        {R"({"version": 2})", nullptr, "2"},
        {R"({"version": ""})", nullptr, nullptr},
        {R"({"url": "https://x.invalid"})", nullptr, nullptr},
        {"not json", nullptr, nullptr},
        {R"({"version": "0.2.0"} <html>)", nullptr, nullptr},
        {"", nullptr, nullptr},
        {R"(["0.2.0"])", nullptr, nullptr},
        {R"({"version": "0.2.0"})", " 0.2.0\r\n", nullptr},
        {R"({"version": "0.3.0"})", "0.2.0", "0.3.0"},
    };
    for (const auto& c : cases)
    {
        seen.deleteFile();
        if (c.seenText != nullptr)
        {
            seen.getParentDirectory().createDirectory();
            seen.replaceWithText (c.seenText);
        }
        const auto notice = readUpdateFeed (c.feed, "0.1.0", seen);
        ASSERT_EQ (notice.has_value(), c.version != nullptr) << c.feed;
        if (notice)
        {
            EXPECT_EQ (notice->version, c.version) << c.feed;
        }
    }
    // Without a seen file the notice still comes; the url is trimmed while the notes are kept as
    // given.
    const auto trimmed = readUpdateFeed (cases[1].feed, "0.1.0", {});
    EXPECT_EQ (trimmed->url, "https://x.invalid/d");
    EXPECT_EQ (trimmed->notes, " n ");

    // A folder in the seen file's place does not hide the version.
    seen.deleteFile();
    // A directory at the seen path counts as no seen version.
    seen.createDirectory();
    EXPECT_TRUE (readUpdateFeed (R"({"version": "0.2.0"})", "0.1.0", seen).has_value());
}

TEST_F (UpdateCheckTest, ThePromptRemembersTheVersionThenOpensThePage)
{
    const UpdateNotice withUrl{"0.2.0", "https://vesk.invalid/download", "Faster export."};
    EXPECT_EQ (answerPrompt (withUrl, true), "https://vesk.invalid/download");
    EXPECT_EQ (shownTitle, "VESK update available");
    EXPECT_EQ (shownMessage, "A newer VESK is available.\n\nYou have 0.1.0, and 0.2.0 has been published.\n\n"
                             "Faster export.\n\nVESK does not update itself yet, so this opens the download page.\n"
                             "You will only be told about this version once.");
    // The seen file holds exactly the version bytes, no newline, and that version is then no
    // longer announced.
    juce::MemoryBlock bytes;
    seen.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), "0.2.0");
    EXPECT_FALSE (readUpdateFeed (R"({"version": "0.2.0"})", "0.1.0", seen).has_value());

    const UpdateNotice bare{"0.3.0", "", ""};
    // With no URL, or with a file URL, OK opens the default download page instead of the notice's
    // address.
    EXPECT_EQ (answerPrompt (bare, true), "https://vesk.audio");
    EXPECT_TRUE (shownMessage.contains ("has been published.\n\nVESK does not update itself yet"));
    EXPECT_EQ (answerPrompt ({"0.4.0", "file:///etc/passwd", ""}, true), "https://vesk.audio");
    // Declining opens nothing but still records the version as seen.
    EXPECT_EQ (answerPrompt ({"0.5.0", "https://vesk.invalid/d", ""}, false), "");
    EXPECT_EQ (seen.loadFileAsString(), "0.5.0");
}

// Serves one HTTP response to each connection on a loopback port.
class FeedServer
{
public:
    // Builds the whole response once: status line, JSON content type, Content-Length in UTF-8
    // bytes and Connection: close, so each client gets one complete answer.
    explicit FeedServer (juce::String body, const juce::String& status = "200 OK")
        : response ("HTTP/1.1 " + status
                    + "\r\nContent-Type: application/json\r\n"
                      "Content-Length: "
                    + juce::String (body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + body)
    {
        // Port 0 lets the system pick a free loopback port, read back through getPort.
        socket.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { serve(); });
    }

    ~FeedServer()
    {
        // Clearing running and closing the listener let serve leave its loop, so the join can
        // return.
        running = false;
        socket.close();
        thread.join();
    }

    int getPort() const { return socket.getBoundPort(); }
    juce::String getRequestLine() const
    {
        const juce::ScopedLock lock (guard);
        return requestLine;
    }

private:
    void serve()
    {
        // One connection at a time: read the request, record its first line, send the fixed
        // response; the client socket is released when the unique_ptr leaves scope.
        while (running)
        {
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                continue;
            // The request may arrive in pieces: read up to the end of its headers.
            juce::String request;
            char buffer[4096];
            // Stops at the end of the headers, after 3 s without data, or on a failed or empty
            // read; a request body is never read.
            while (! request.contains ("\r\n\r\n") && client->waitUntilReady (true, 3000) == 1)
            {
                const auto got = client->read (buffer, (int) sizeof (buffer), false);
                if (got <= 0)
                    break;
                request += juce::String (buffer, (size_t) got);
            }
            {
                const juce::ScopedLock lock (guard);
                // Keeps only the request line, such as "GET /path HTTP/1.1", under the lock
                // because getRequestLine reads it from the test thread.
                requestLine = request.upToFirstOccurrenceOf ("\r\n", false, false);
            }
            client->write (response.toRawUTF8(), (int) response.getNumBytesAsUTF8());
        }
    }

    juce::String response;
    juce::StreamingSocket socket;
    std::atomic<bool> running{true};
    // Guards requestLine, written by the server thread and read by the test thread.
    juce::CriticalSection guard;
    juce::String requestLine;
    std::thread thread;
};

TEST_F (UpdateCheckTest, TheCheckReadsTheFeedFromTheServer)
{
    FeedServer server (R"({"version": "9.9.9", "url": "https://vesk.invalid/get"})");
    ::setenv ("VESK_UPDATE_SERVER", ("http://127.0.0.1:" + juce::String (server.getPort()) + "/").toRawUTF8(), 1);
    // The environment variable replaces the server base, and the feed path is appended after its
    // trailing slash.
    EXPECT_EQ (updateFeedAddress(),
               "http://127.0.0.1:" + juce::String (server.getPort()) + "/updates/vesk/latest.json");

    std::atomic<bool> asked{false};
    juce::String message;
    setMessageBoxResponder (
        [&] (const juce::String&, const juce::String& text)
        {
            message = text;
            asked = true;
            return false;
        });
    // The check runs on its own thread while this thread pumps messages, so the prompt it posts to
    // the message thread can be answered.
    std::thread check ([] { VeskApplication::checkForUpdate ("0.1.0"); });
    EXPECT_TRUE (test::pumpUntil ([&] { return asked.load(); }, 10000));
    check.join();
    ::unsetenv ("VESK_UPDATE_SERVER");

    EXPECT_EQ (server.getRequestLine(), "GET /updates/vesk/latest.json HTTP/1.1");
    EXPECT_TRUE (message.contains ("and 9.9.9 has been published."));
    // Although the prompt was declined, the app's own seen file now holds 9.9.9.
    EXPECT_EQ (updateSeenFile().loadFileAsString(), "9.9.9");
}

// Only the body of a 2xx answer, and only up to the cap, is a feed; everything else is silent.
TEST_F (UpdateCheckTest, OnlyASuccessfulAnswerOfModestSizeIsRead)
{
    const juce::String feed = R"({"version": "9.9.9"})";
    // Builds a body of exactly the given length: the head, then x's, then the closing quote and
    // brace, so padded (maxFeedBytes) sits right at the cap and one byte more exceeds it.
    const auto padded = [] (int bytes)
    {
        const juce::String head = R"({"version": "9.9.9", "notes": ")";
        return head + juce::String::repeatedString ("x", bytes - head.length() - 2) + "\"}";
    };
    struct Case
    {
        juce::String status, body;
        bool read;
    };
    // Any 2xx status, 203 included, is read; 4xx and 5xx answers are not, even with a valid feed
    // body.
    const std::vector<Case> cases{
        {"200 OK", feed, true},
        {"203 Non-Authoritative Information", feed, true},
        {"404 Not Found", feed, false},
        {"500 Internal Server Error", feed, false},
        {"503 Service Unavailable", feed, false},
        {"200 OK", padded (maxFeedBytes), true},
        {"200 OK", padded (maxFeedBytes + 1), false},
    };
    for (const auto& c : cases)
    {
        FeedServer server (c.body, c.status);
        const auto text = fetchUpdateFeed ("http://127.0.0.1:" + juce::String (server.getPort()) + "/feed", 6000);
        ASSERT_EQ (text.has_value(), c.read) << c.status << ", " << c.body.length() << " bytes";
        if (text)
        {
            EXPECT_EQ (*text, c.body);
        }
    }
    // A port with nobody listening gives no text rather than an error.
    EXPECT_FALSE (fetchUpdateFeed ("http://127.0.0.1:9/feed", 6000).has_value()) << "nobody listening";

    // The whole check stays silent on an error answer whose body looks like a feed.
    updateSeenFile().deleteFile();
    // An error answer whose body is a valid feed newer than the running version.
    FeedServer failing (feed, "404 Not Found");
    ::setenv ("VESK_UPDATE_SERVER", ("http://127.0.0.1:" + juce::String (failing.getPort())).toRawUTF8(), 1);
    // Any box shown here fails the test.
    setMessageBoxResponder (
        [] (const juce::String& title, const juce::String&)
        {
            ADD_FAILURE() << "unexpected box: " << title;
            return false;
        });
    std::thread check ([] { VeskApplication::checkForUpdate ("0.1.0"); });
    // Joining only waits for the worker; a prompt it posted would still be queued on the message
    // thread.
    check.join();
    ::unsetenv ("VESK_UPDATE_SERVER");
    // A prompt would have been posted before this marker.
    std::atomic<bool> drained{false};
    // Queued after anything the check posted, so once it has run, any prompt would already have
    // hit ADD_FAILURE.
    juce::MessageManager::callAsync ([&] { drained = true; });
    EXPECT_TRUE (test::pumpUntil ([&] { return drained.load(); }, 5000));
    // No seen file means the version was never recorded.
    EXPECT_FALSE (updateSeenFile().exists());
}
} // namespace
} // namespace vesk
