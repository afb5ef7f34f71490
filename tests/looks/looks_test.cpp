// Table looks: loading at procedure start, the marker flags, sending each look
// once, the warning text of an unusable look and hostile look files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "ChartBase.h"
#include "FacSTDictionary.h"
#include "KovaCommon.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "OmCellText.h"
#include "OmOutput.h"
#include "document/FactoryData.h"
#include "looks_support.h"

using looktest::look;
using looktest::sentLooks;
using looktest::textContainers;

namespace {

// Every test gets a pinned clock, UTC and a reset platform, and the host is cleared before and
// after it. Look settings, the channel and the captured log therefore never carry from one test
// into the next.
class Looks : public ::testing::Test {
  protected:
    void SetUp() override {
        kovahost::pinClock(1709622489.25);
        kovahost::setTimeZone("UTC");
        kovahost::resetPlatform();
        clearHost();
    }
    void TearDown() override {
        clearHost();
        kovahost::unpinClock();
        kovahost::resetPlatform();
    }
    // Unsets both looks and drops string overrides so the built-in warning text is used. It also
    // resets the channel and starts an empty captured log for the test to search.
    static void clearHost() {
        kovahost::setTableLook(nullptr);
        kovahost::setWarningTableLook(nullptr);
        kovahost::setStringOverrides({});
        kovahost::resetChannel();
        kovahost::captureDebugLog(true);
        kovahost::clearCapturedDebugLog();
    }
    // What a procedure start does with the looks.
    static void startProcedure(viewerFactory::Data& d) {
        // The table look is loaded before the warning look; the warning look's check acts on the
        // same marker flags, so this order decides which setting has the last word.
        d.loadTableLook();
        d.loadWarningTableLook();
    }
    looktest::TempDir dir;
};

TEST_F(Looks, MarkerFlagsFollowTheLookAndOnlyAnUnsetOrUnusableLookRestoresThem) {
    viewerFactory f(true);
    auto& d = f.data();
    enum Kind { Unset, Footnotes, Raw, Missing };
    const struct {
        const char* what;
        Kind kind;
        const char* content;  // footnoteProperties attributes (null: no such element), or the whole file
        bool alphabetic, superscript;
    } steps[] = {
        {"unset", Unset, nullptr, true, true},
        {"numeric, subscript", Footnotes, "numberFormat=\"numeric\" markerPosition=\"subscript\"", false,
         false},
        {"letters, superscript: never set back", Footnotes,
         "numberFormat=\"alphabetic\" markerPosition=\"superscript\"", false, false},
        {"unset again", Unset, nullptr, true, true},
        {"numeric, position left out: superscript by default", Footnotes, "numberFormat=\"numeric\"", false,
         true},
        {"no footnote properties: unchanged", Footnotes, nullptr, false, true},
        {"unusable", Raw, "<notALook/>", true, true},
        {"subscript, letters by default", Footnotes, "markerPosition=\"subscript\"", true, false},
        {"missing file: unchanged", Missing, nullptr, true, false},
    };
    // Each step writes its own file name, so no step reads a file left over from an earlier one.
    int n = 0;
    for (const auto& s : steps) {
        const std::string file = "step" + std::to_string(n++) + ".stt";
        switch (s.kind) {
            case Unset:
                kovahost::setTableLook(nullptr);
                break;
            case Footnotes:
                kovahost::setTableLook(dir.write(file, look(s.content)).c_str());
                break;
            case Raw:
                kovahost::setTableLook(dir.write(file, s.content).c_str());
                break;
            case Missing:
                kovahost::setTableLook(dir.file(file).c_str());
                break;
        }
        // The expected values show that a look can only clear the flags: numeric clears alphabetic
        // and subscript clears superscript. Naming letters or superscript leaves a cleared flag
        // cleared. Only an unset or unusable look sets both back to true, and a missing file or a
        // look without footnoteProperties leaves them as they were.
        startProcedure(d);
        EXPECT_EQ(d.alphabeticMarkers, s.alphabetic) << s.what;
        EXPECT_EQ(d.superscriptMarkers, s.superscript) << s.what;
    }

    // The warning look's check acts on the same flags; an unset warning look
    // leaves them alone.
    kovahost::setTableLook(nullptr);
    // The unset table look first restores both flags to true, then this warning look clears only
    // alphabetic, giving false and true.
    kovahost::setWarningTableLook(dir.write("warn.stt", look("numberFormat=\"numeric\"")).c_str());
    startProcedure(d);
    EXPECT_FALSE(d.alphabeticMarkers);
    EXPECT_TRUE(d.superscriptMarkers);
    d.superscriptMarkers = false;
    // With superscript cleared by hand, an unset warning look restores nothing, so both flags stay
    // false.
    kovahost::setWarningTableLook(nullptr);
    d.loadWarningTableLook();
    EXPECT_FALSE(d.alphabeticMarkers);
    EXPECT_FALSE(d.superscriptMarkers);
}

TEST_F(Looks, LookIsSentOnceUntilItChangesOrIsCleared) {
    viewerFactory f(true);
    auto& d = f.data();
    // Units before the four named attributes go; the second "pt\" maximumRowWidth"
    // stays (only the first occurrence is changed). With the units the widths
    // would not be plain numbers and the look would be unusable.
    const std::string withUnits =
        "<tableProperties>\n"
        "  <generalProperties maximumColumnWidth=\"720pt\" maximumRowWidth=\"120pt\" "
        "minimumColumnWidth=\"36pt\""
        " minimumRowWidth=\"36pt\" rowDimensionLabels=\"inCorner\"/>\n"
        "  <note size=\"12pt\" maximumRowWidth=\"free text\"/>\n"
        "</tableProperties>\n";
    const std::string cleaned =
        "<tableProperties>\n"
        "  <generalProperties maximumColumnWidth=\"720\" maximumRowWidth=\"120\" minimumColumnWidth=\"36\""
        " minimumRowWidth=\"36\" rowDimensionLabels=\"inCorner\"/>\n"
        "  <note size=\"12pt\" maximumRowWidth=\"free text\"/>\n"
        "</tableProperties>\n";
    const std::string file = dir.write("units.stt", withUnits);
    kovahost::setTableLook(file.c_str());
    // Three starts over the unchanged file send one type-68 document of kind 2. It carries the
    // cleaned text under a nonzero id equal to tableLookId, with no warning look and no warning
    // text.
    for (int i = 0; i < 3; ++i) startProcedure(d);

    auto sent = sentLooks(d.messageStream);
    ASSERT_EQ(sent.size(), 1u) << "the same look at three procedure starts";
    EXPECT_EQ(sent[0].text, cleaned);
    EXPECT_NE(d.tableLookId, 0);
    EXPECT_EQ(sent[0].id, static_cast<uint64_t>(d.tableLookId));
    EXPECT_EQ(d.tableLookText, cleaned);
    EXPECT_EQ(d.warningTableLookId, 0);
    EXPECT_TRUE(textContainers(d.document).empty());

    // A changed file is sent again under a new identifier.
    const int64_t firstId = d.tableLookId;
    // The same file name with new content counts as a changed look: two more starts add exactly
    // one document, with a fresh id.
    dir.write("units.stt", look("numberFormat=\"numeric\""));
    startProcedure(d);
    startProcedure(d);
    sent = sentLooks(d.messageStream);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, look("numberFormat=\"numeric\""));
    EXPECT_NE(d.tableLookId, firstId);
    EXPECT_EQ(sent[1].id, static_cast<uint64_t>(d.tableLookId));

    // Cleared by an unset look, the same file is sent once more.
    kovahost::setTableLook(nullptr);
    // An unset look zeroes the id and empties the text. Pointing back at the old file then sends
    // it again, making three documents, though its text went out before.
    startProcedure(d);
    EXPECT_EQ(d.tableLookId, 0);
    EXPECT_EQ(d.tableLookText, "");
    kovahost::setTableLook(file.c_str());
    startProcedure(d);
    EXPECT_EQ(sentLooks(d.messageStream).size(), 3u);
}

TEST_F(Looks, TableAndWarningLooks) {
    viewerFactory f(true);
    auto& d = f.data();
    const std::string same = dir.write("same.stt", look("markerPosition=\"superscript\""));
    kovahost::setTableLook(same.c_str());
    // Once its trailing spaces are dropped, the warning look names the table look's file, so no
    // second document is sent and the warning look keeps no id or text of its own.
    kovahost::setWarningTableLook((same + "  ").c_str());  // padding is not part of the name
    startProcedure(d);
    auto sent = sentLooks(d.messageStream);
    ASSERT_EQ(sent.size(), 1u) << "one file named for both looks goes out once";
    EXPECT_EQ(sent[0].id, static_cast<uint64_t>(d.tableLookId));
    EXPECT_EQ(d.warningTableLookId, 0);
    EXPECT_EQ(d.warningTableLookText, "");

    // A warning look of its own: sent once, under its own identifier; the
    // table look is not sent again.
    const std::string warn = dir.write("warn.stt", look("markerPosition=\"superscript\"", "warnings"));
    kovahost::setWarningTableLook(warn.c_str());
    startProcedure(d);
    startProcedure(d);
    sent = sentLooks(d.messageStream);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(d.warningTableLookId, 0);
    EXPECT_NE(d.warningTableLookId, d.tableLookId);
    EXPECT_EQ(sent[1].id, static_cast<uint64_t>(d.warningTableLookId));
    EXPECT_EQ(sent[1].text, d.warningTableLookText);

    // Unset, the warning look is forgotten and the table look stays.
    const int64_t tableId = d.tableLookId;
    // Unsetting only the warning look zeroes its id and text, while tableLookId stays what it was.
    kovahost::setWarningTableLook(nullptr);
    startProcedure(d);
    EXPECT_EQ(d.warningTableLookId, 0);
    EXPECT_EQ(d.warningTableLookText, "");
    EXPECT_EQ(d.tableLookId, tableId);
}

TEST_F(Looks, UnusableLookGivesOneWarningTextAndOneLogLine) {
    // The override swaps the built-in message for a short template. ^1 takes the file name and ^2
    // the setting's command, so the paragraph can be compared exactly.
    kovahost::setStringOverrides({{"File ^1 specified for ^2 is not KOVA file...", "[^2] cannot use ^1."}});
    const struct {
        const char* what;
        const char* content;
        // For a known element as root, the check refuses the look without the exception line in
        // the log. Every other case logs both that line and the error line.
        bool logsParseError;  // the debug log has the check's own line
    } cases[] = {
        {"another root element", "<tableLook name=\"x\"/>", true},
        {"a known element as root", "<footnoteProperties numberFormat=\"numeric\"/>", false},
        {"ill-formed", "<tableProperties><footnoteProperties></tableProperties>", true},
        {"not XML", "just some text", true},
        {"invalid marker style",
         "<tableProperties><footnoteProperties numberFormat=\"roman\"/></tableProperties>", true},
        {"width with a unit the clean-up keeps",
         "<tableProperties><generalProperties maximumRowWidth=\"9pt\"/>"
         "</tableProperties>",
         true},
        {"in a namespace", "<tableProperties xmlns=\"urn:looks\"/>", true},
    };
    for (bool warningLook : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (warningLook ? " (warning look)" : " (table look)"));
            kovahost::clearCapturedDebugLog();
            // A fresh factory per case keeps each case's warning container and message stream
            // apart. Both flags start false, so the fallback to true after an unusable look can be
            // seen.
            viewerFactory f(true);
            auto& d = f.data();
            d.commandName = ChartString(u"FREQUENCIES");
            d.alphabeticMarkers = d.superscriptMarkers = false;
            const std::string file = dir.write("bad.stt", c.content);
            // The setting keeps the name padded with spaces; the text shows it without.
            const std::string padded = file + "   ";
            if (warningLook)
                kovahost::setWarningTableLook(padded.c_str());
            else
                kovahost::setTableLook(padded.c_str());
            startProcedure(d);

            const char* command = warningLook ? "SET WarnTLook" : "SET TLook";
            auto texts = textContainers(d.document);
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].label, "Warning");
            EXPECT_EQ(texts[0].type, "text");
            EXPECT_EQ(texts[0].commandName, "FREQUENCIES");
            EXPECT_FALSE(texts[0].hasCreatorVersion);
            // The paragraph shows the file name without the padding the setting kept, for example
            // "[SET TLook] cannot use /tmp/.../bad.stt.".
            EXPECT_EQ(texts[0].paragraph, std::string("[") + command + "] cannot use " + file + ".");

            const std::string log = kovahost::capturedDebugLog();
            const std::string prefix = warningLook ? "Warning Table Look Error: " : "Table Look Error: ";
            const std::string::size_type at = log.find(prefix + file + " : ");
            ASSERT_NE(at, std::string::npos) << log;
            const std::string line = log.substr(at, log.find('\n', at) - at);
            EXPECT_GT(line.size(), (prefix + file + " : ").size()) << "the line carries the check's error";
            EXPECT_EQ(log.find(prefix, at + 1), std::string::npos) << "one line only";
            EXPECT_EQ(
                log.find("Caught exception in viewerFactory::Data::isTableLookValid() ") != std::string::npos,
                c.logsParseError)
                << log;

            // After the warning, both flags are back to true, both ids are zero, the text is empty
            // and nothing is sent. The check's error goes to the log and is not left in
            // tableLookError.
            EXPECT_TRUE(d.alphabeticMarkers && d.superscriptMarkers) << "fallback style";
            EXPECT_EQ(d.tableLookId, 0);
            EXPECT_EQ(d.warningTableLookId, 0);
            EXPECT_EQ(d.tableLookText, "");
            EXPECT_EQ(d.tableLookError, "");
            EXPECT_TRUE(sentLooks(d.messageStream).empty());
            // Both looks are unset so the next case has only the one setting it writes.
            kovahost::setTableLook(nullptr);
            kovahost::setWarningTableLook(nullptr);
        }
    }
}

TEST_F(Looks, UnusableLookReplacesTheLookInForce) {
    viewerFactory f(true);
    auto& d = f.data();
    const std::string file = dir.write("look.stt", look("numberFormat=\"numeric\""));
    kovahost::setTableLook(file.c_str());
    startProcedure(d);
    ASSERT_NE(d.tableLookId, 0);
    ASSERT_FALSE(d.alphabeticMarkers);

    // Rewriting the file as ill-formed XML drops the look in force: its id and text are cleared
    // and alphabetic markers return.
    dir.write("look.stt", "<tableProperties>");
    startProcedure(d);
    EXPECT_EQ(d.tableLookId, 0);
    EXPECT_EQ(d.tableLookText, "");
    EXPECT_TRUE(d.alphabeticMarkers);
    // Still unusable at the next start: reported again.
    startProcedure(d);
    EXPECT_EQ(textContainers(d.document).size(), 2u);
    // The built-in text of the message, with the file name and the setting.
    const std::string p = textContainers(d.document)[0].paragraph;
    EXPECT_NE(p.find(file), std::string::npos) << p;
    EXPECT_NE(p.find("SET TLook"), std::string::npos) << p;
    // With no override the built-in text is used. No "^" remains, so both placeholders were
    // filled, with the file name and "SET TLook".
    EXPECT_EQ(p.find("^"), std::string::npos) << p;
}

TEST_F(Looks, HostileLooksAreUnusableAndReadNothingElse) {
    const std::string secret = dir.write("secret.txt", "SECRET-7f3a");
    dir.write(
        "evil.xsd",
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"tableProperties\"/>"
        "</xs:schema>");
    // Ten levels of entities, each naming the one below ten times.
    std::string laughs = "<!DOCTYPE tableProperties [<!ENTITY a \"lol\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        laughs += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><tableProperties name=\"&k;\"/>";
    // Any document type declaration is refused with the first reason before entities are read. The
    // schema-location cases reach entity resolution and are refused there.
    const char* const kNoDoctype = "a table look may not have a document type declaration";
    const char* const kRefused = "Refused to resolve entity";
    const struct {
        const char* what;
        std::string content;
        const char* reason;  // in the debug line
    } cases[] = {
        {"external entity",
         "<!DOCTYPE tableProperties [<!ENTITY s SYSTEM \"file://" + secret +
             "\">]><tableProperties name=\"&s;\"/>",
         kNoDoctype},
        {"external entity by relative name",
         "<!DOCTYPE tableProperties [<!ENTITY s SYSTEM "
         "\"secret.txt\">]><tableProperties>&s;</tableProperties>",
         kNoDoctype},
        {"external DTD", "<!DOCTYPE tableProperties SYSTEM \"file://" + secret + "\"><tableProperties/>",
         kNoDoctype},
        {"parameter entity",
         "<!DOCTYPE tableProperties [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><tableProperties/>",
         kNoDoctype},
        {"entity expansion", laughs, kNoDoctype},
        {"schema from a local file",
         "<tableProperties xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xsi:schemaLocation=\"urn:evil file://" +
             dir.file("evil.xsd") + "\"><x:y xmlns:x=\"urn:evil\"/></tableProperties>",
         kRefused},
        {"schema from the network",
         "<tableProperties xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xsi:schemaLocation=\"urn:evil http://127.0.0.1:9/evil.xsd\"><x:y xmlns:x=\"urn:evil\"/>"
         "</tableProperties>",
         kRefused},
    };
    // Each hostile look must be unusable: id zero, one warning, nothing sent. Neither the document
    // nor the log may hold the secret file's text or a doubled "lol", and the error line must
    // carry the expected reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kovahost::clearCapturedDebugLog();
        viewerFactory f(true);
        auto& d = f.data();
        kovahost::setTableLook(dir.write("hostile.stt", c.content).c_str());
        startProcedure(d);
        EXPECT_EQ(d.tableLookId, 0);
        EXPECT_EQ(textContainers(d.document).size(), 1u);
        EXPECT_TRUE(sentLooks(d.messageStream).empty());
        std::string xml;
        d.toString(d.document, xml);
        EXPECT_EQ(xml.find("SECRET"), std::string::npos);
        EXPECT_EQ(kovahost::capturedDebugLog().find("SECRET"), std::string::npos)
            << kovahost::capturedDebugLog();
        EXPECT_EQ(kovahost::capturedDebugLog().find("lollol"), std::string::npos);
        const std::string log = kovahost::capturedDebugLog();
        const std::string::size_type line = log.find("Table Look Error: " + dir.file("hostile.stt") + " : ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.reason), std::string::npos) << log;
    }

    // A look may name the one schema it is checked against, from anywhere: only
    // the host's copy is read. XInclude is not processed, so a look with an
    // include is usable and carries the include element, not the file.
    viewerFactory f(true);
    auto& d = f.data();
    // The hint points at a file that is not a schema, so a look checked against it would be
    // refused. Being sent unchanged, xi:include element and all, shows neither the hint nor the
    // include was followed.
    const std::string hinted =
        "<tableProperties xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xsi:noNamespaceSchemaLocation=\"file://" +
        dir.file("tableProperties.xsd") +
        "\"><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"secret.txt\" parse=\"text\"/>"
        "</tableProperties>";
    dir.write("tableProperties.xsd", "<not a schema");
    kovahost::setTableLook(dir.write("hinted.stt", hinted).c_str());
    startProcedure(d);
    auto sent = sentLooks(d.messageStream);
    ASSERT_EQ(sent.size(), 1u) << kovahost::capturedDebugLog();
    EXPECT_EQ(sent[0].text, hinted);
}

TEST_F(Looks, FilesThatGiveNoContentLeaveTheLookInForce) {
    viewerFactory f(true);
    auto& d = f.data();
    // A usable look sets numeric markers and an id. Every name tried below gives no content, so
    // each must leave that id and the flags in force, with no warning and no new document.
    kovahost::setTableLook(dir.write("good.stt", look("numberFormat=\"numeric\"")).c_str());
    startProcedure(d);
    const int64_t id = d.tableLookId;
    ASSERT_NE(id, 0);

    const std::string fifo = dir.file("fifo.stt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string huge = dir.file("huge.stt");
    {
        std::ofstream(huge) << look(nullptr);
        // The truncate makes the file 17 × 1024 × 1024 = 17,825,792 bytes, above what the reader
        // accepts, without writing the bytes.
        ASSERT_EQ(::truncate(huge.c_str(), 17 * 1024 * 1024), 0);  // sparse: cheap to make
    }
    ::mkdir(dir.file("folder.stt").c_str(), 0700);
    for (const std::string& name : {dir.file("missing.stt"), dir.write("empty.stt", ""), fifo, huge,
                                    dir.file("folder.stt"), std::string("")}) {
        SCOPED_TRACE(name);
        kovahost::setTableLook(name.c_str());
        startProcedure(d);
        EXPECT_EQ(d.tableLookId, id);
        EXPECT_FALSE(d.alphabeticMarkers);
        EXPECT_TRUE(textContainers(d.document).empty());
        EXPECT_EQ(sentLooks(d.messageStream).size(), 1u);
    }
    // The check itself refuses an oversized text without parsing it.
    EXPECT_FALSE(d.isTableLookValid(std::string(17 * 1024 * 1024, ' ') + look(nullptr)));
    EXPECT_NE(d.tableLookError.find("larger than"), std::string::npos) << d.tableLookError;
}

TEST_F(Looks, LookRefusedByTheChannelIsSentAgain) {
    kovahost::keepChannelInMemory(true);
    viewerFactory f(false);
    auto& d = f.data();
    kovahost::setTableLook(dir.write("look.stt", look(nullptr)).c_str());
    // The channel refuses every message after the current count. The first start's look is
    // therefore never received, and it must not be marked as sent.
    kovahost::setChannelRefuseAfter(kovahost::channelMessageCount());
    startProcedure(d);
    EXPECT_TRUE(sentLooks(kovahost::channelMemory()).empty());
    kovahost::setChannelRefuseAfter(-1);
    // With refusal off (-1), the first of these starts sends the look and the second does not,
    // leaving exactly one document under tableLookId.
    startProcedure(d);
    startProcedure(d);
    auto sent = sentLooks(kovahost::channelMemory());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, static_cast<uint64_t>(d.tableLookId));
    EXPECT_EQ(sent[0].text, look(nullptr));
}

}  // namespace

namespace {

TEST_F(Looks, ProcedureStartWarnsInTheRunningProceduresDocument) {
    const std::string bad = dir.write("bad.stt", "<tableLook/>");
    kovahost::setTableLook(bad.c_str());
    viewerFactory f(true);
    OmStringCell label1("Descriptives"), label2("Frequencies");
    OmProcedure first("DESCRIPTIVES", label1), second("FREQUENCIES", label2);
    f.addProcedure(first);
    // The first procedure's document is kind 0. Its warning paragraph writes the space in "SET
    // TLook" as &nbsp;, which appears escaped once more as &amp;nbsp; in the sent text.
    f.addProcedure(second);  // ends the first procedure and sends its document

    // The first procedure's document went out with its warning.
    const auto sent = looktest::sentDocuments(f.data().messageStream, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].text.find("SET&amp;nbsp;TLook"), std::string::npos) << sent[0].text;

    // The second one's warning sits in its own heading, after the title.
    xercesc::DOMElement* heading = f.data().currentHeading;
    ASSERT_EQ(looktest::utf8(heading->getTagName()), "heading");
    xercesc::DOMElement* last = heading->getLastElementChild();
    ASSERT_EQ(looktest::utf8(last->getTagName()), "container");
    auto texts = textContainers(f.data().document);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].commandName, "FREQUENCIES");
    EXPECT_NE(texts[0].paragraph.find(bad), std::string::npos);
    // The style manager decorated the container and filled the style.
    EXPECT_TRUE(last->hasAttribute(u"visibility"));
    xercesc::DOMNodeList* styles = last->getElementsByTagName(u"style");
    ASSERT_EQ(styles->getLength(), 1u);
    EXPECT_NE(looktest::textOf(styles->item(0)), "");
}

TEST_F(Looks, SentLookIsDumpedWhenDumpsAreOn) {
    looktest::TempDir dumps;
    ::setenv("DumpXMLPath", dumps.path().c_str(), 1);
    viewerFactory f(true);
    const std::string text = look("numberFormat=\"numeric\"");
    kovahost::setTableLook(dir.write("look.stt", text).c_str());
    startProcedure(f.data());
    startProcedure(f.data());
    ::unsetenv("DumpXMLPath");
    int found = 0;
    for (int n = 0; n < 10; ++n) {
        char name[32];
        // Dump names carry a three-digit counter, such as "000_tlook.stt"; the first ten counters
        // are tried.
        std::snprintf(name, sizeof name, "%03d_tlook.stt", n);
        std::ifstream in(dumps.file(name), std::ios::binary);
        if (!in) continue;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, text);
        ++found;
    }
    // The second start sent nothing, so exactly one dump with the look's text is expected.
    EXPECT_EQ(found, 1) << "one dump for the one look sent";
}

}  // namespace
