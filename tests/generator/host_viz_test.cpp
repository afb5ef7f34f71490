// The host visualization and utility pieces the generator relies on.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "ChartBase.h"
#include "ChartFormat.h"
#include "ChartString.h"
#include "KovaErrorMessage.h"
#include "TsMarkup.h"
#include "VarDataProcessor.h"
#include "ViZDocument.h"
#include "XmlDataHandler.h"

namespace {

// Reads the whole encoded stream of a processor into a byte string. A null pointer from
// GetDataStream is read as empty text. The buffer is owned by the caller and released with
// std::free, which is why the bytes are copied first.
std::string stream(const VarDataProcessor& vdp) {
    unsigned size = 0;
    char* p = vdp.GetDataStream(size);
    std::string s(p ? p : "", size);
    std::free(p);
    return s;
}

// Decodes an encoded stream back into its XML text. EXPECT rather than ASSERT lets a failed decode
// still return whatever text holds, so the comparison that follows fails too and shows the
// difference.
std::string asXml(const std::string& bytes) {
    std::string text;
    EXPECT_TRUE(XmlDataHandler(bytes.data(), bytes.size()).GetXmlData(text, false));
    return text;
}

// The row count is one past the highest row written (4 here), whatever size hint the source was
// given. A row never set prints as an empty field. Strings are CSV-quoted with doubled quotes and
// then XML-escaped. Numbers print in decimal, so 0x50802 appears as 329730. Columns are named in
// the order they were added.
TEST(VarDataProcessor, StreamCarriesTypedColumnsWithHolesAndStrings) {
    VarDataProcessor vdp;
    VarDataProcessor::_varinfo cell, fmt;
    ASSERT_TRUE(vdp.AddDataSource("tableData", 1000000000ull));  // a product of sizes: only a hint
    ASSERT_TRUE(vdp.AddVariable("tableData", "cell", cell));
    ASSERT_TRUE(vdp.AddVariable("tableData", "cellFormat", fmt));
    VarDataProcessor::_varinfo scratch;
    // A variable on a source that was never added is refused.
    EXPECT_FALSE(vdp.AddVariable("nope", "x", scratch));
    vdp.SetVariableValue(cell, 0, 3.5);
    vdp.SetStringVariableValue(cell, 1, "a,\"b\"");
    vdp.SetVariableValue(cell, 3, -0.0);  // row 2 left without a value
    vdp.SetVariableValue(fmt, 0, 0x50802);
    vdp.SetVariableValue(fmt, 1, 65536);
    vdp.SetVariableValue(fmt, 2, -7);
    vdp.SetVariableValue(fmt, 3, 1e15);
    // A variable added after rows exist still gets a value for every earlier row: here 0 from the
    // range call, with row 3 overwritten by a string.
    ASSERT_TRUE(vdp.AddVariable("tableData", "late"));
    ASSERT_TRUE(vdp.InitializeVariableValueRange("tableData", "late", 0.0, 0, 3));
    vdp.SetStringVariableValue("late", 3, "x<y&z");
    EXPECT_EQ(vdp.RowCount("tableData"), 4u);
    EXPECT_EQ(vdp.Kind("tableData", "cell", 2), VarDataProcessor::kNone);

    EXPECT_EQ(asXml(stream(vdp)),
              "<embeddedSource id=\"tableData\">\n"
              "<names>cell,cellFormat,late</names>\n"
              "<row>3.5,329730,0</row>\n"
              "<row>&quot;a,&quot;&quot;b&quot;&quot;&quot;,65536,0</row>\n"
              "<row>,-7,0</row>\n"
              "<row>-0,1e+15,x&lt;y&amp;z</row>\n"
              "</embeddedSource>\n");
}

// NaN and infinity are written as nan and inf. The most negative finite double keeps all 17
// significant digits, while 0.1 prints as 0.1, so each value comes back exactly when the stream is
// read.
TEST(VarDataProcessor, SpecialNumbersSurviveTheStream) {
    VarDataProcessor vdp;
    VarDataProcessor::_varinfo v;
    vdp.AddDataSource("s", 4);
    vdp.AddVariable("s", "v", v);
    vdp.SetVariableValue(v, 0, std::numeric_limits<double>::quiet_NaN());
    vdp.SetVariableValue(v, 1, std::numeric_limits<double>::infinity());
    vdp.SetVariableValue(v, 2, -1.7976931348623157e308);
    vdp.SetVariableValue(v, 3, 0.1);
    EXPECT_EQ(asXml(stream(vdp)),
              "<embeddedSource id=\"s\">\n<names>v</names>\n<row>nan</row>\n<row>inf</row>\n"
              "<row>-1.7976931348623157e+308</row>\n<row>0.1</row>\n</embeddedSource>\n");
}

// Reserving 8 rows does not add rows. Only the highest row written (6) sets the count, so the
// stream holds 7 rows. Rows 4 and 5 print as empty elements.
TEST(VarDataProcessor, RowsChangeKindWhenWrittenAgain) {
    VarDataProcessor vdp;
    VarDataProcessor::_varinfo v;
    vdp.AddDataSource("s", 0);
    vdp.AddVariable("s", "v", v);
    vdp.ReserveRows("s", 8);
    for (uint32_t r = 0; r < 4; ++r) vdp.SetVariableValue(v, r, r);
    vdp.SetStringVariableValue(v, 1, "one");  // a number row becomes a string row
    vdp.SetVariableValue(v, 2, 2.5);          // a wider number after small integers
    vdp.SetVariableValue(v, 6, 6);            // rows 4 and 5 stay empty
    EXPECT_EQ(vdp.Kind("s", "v", 1), VarDataProcessor::kString);
    EXPECT_EQ(vdp.Number("s", "v", 3), 3.0);
    EXPECT_EQ(vdp.Kind("s", "v", 5), VarDataProcessor::kNone);
    EXPECT_EQ(asXml(stream(vdp)),
              "<embeddedSource id=\"s\">\n<names>v</names>\n<row>0</row>\n<row>one</row>\n<row>2.5</row>\n"
              "<row>3</row>\n<row></row>\n<row></row>\n<row>6</row>\n</embeddedSource>\n");
}

// kMaxRows is the first row index that is refused. A range that would cross it is refused as a
// whole, so nothing is written and the count stays 0. A default-constructed _varinfo is bound to
// no variable and is also refused.
TEST(VarDataProcessor, RefusesRowsBeyondItsLimitAndUnknownVariables) {
    VarDataProcessor vdp;
    VarDataProcessor::_varinfo v, unknown;
    vdp.AddDataSource("s", 0);
    vdp.AddVariable("s", "v", v);
    EXPECT_FALSE(vdp.SetVariableValue(v, VarDataProcessor::kMaxRows, 1.0));
    EXPECT_FALSE(vdp.SetVariableValue(unknown, 0, 1.0));
    EXPECT_FALSE(vdp.SetStringVariableValue("missing", 0, "x"));
    EXPECT_FALSE(vdp.InitializeVariableValueRange("s", "v", 0.0, VarDataProcessor::kMaxRows - 1, 2));
    EXPECT_EQ(vdp.RowCount("s"), 0u);
}

// Runs of rows handed over in one call leave the same column as a call per
// row: appended, widened, over rows already set, past a gap, across a change
// of kind, with string indexes the column does not have.
TEST(VarDataProcessor, RunsOfRowsMatchRowByRowCalls) {
    struct Run {
        uint32_t first;
        std::vector<double> numbers;    // a run of numbers, or
        std::vector<uint32_t> indexes;  // a run of string indexes
    };
    const double big = 5e9, half = 0.5, nan = std::numeric_limits<double>::quiet_NaN();
    // Each case is a list of runs applied in order to the same column. Later runs may overlap,
    // extend past or skip rows of earlier ones.
    const std::vector<std::vector<Run>> cases = {
        {{0, {1, 2, 3}, {}}, {3, {4, 5}, {}}},                   // small integers, appended
        {{0, {1, 2}, {}}, {2, {3, half, 4, big}, {}}},           // widened inside a run
        {{0, {half, -0.0, nan}, {}}, {3, {7, 8}, {}}},           // doubles from the start
        {{0, {1, 2, 3, 4}, {}}, {1, {9, half}, {}}},             // over rows already set
        {{0, {1}, {}}, {4, {2, 3}, {}}},                         // past a gap
        {{0, {}, {0, 1, 0}}, {3, {}, {1, 1}}},                   // string indexes, appended
        {{0, {}, {0, 1}}, {2, {}, {1, 7, 0}}},                   // an index the column lacks
        {{0, {1, 2}, {}}, {2, {}, {0, 1}}, {4, {3}, {}}},        // numbers then strings then numbers
        {{0, {}, {1}}, {1, {2, 3}, {}}, {0, {}, {0, 0, 0, 0}}},  // every row turned to a string
    };
    // SCOPED_TRACE tags any failure with the case index, since all cases share the same
    // assertions.
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        VarDataProcessor one, runs;
        VarDataProcessor::_varinfo a, b;
        // Both processors are built the same way. Interning "x" and "y" gives the column string
        // indexes 0 and 1, so the index 7 in case 6 is one the column lacks.
        for (VarDataProcessor* vdp : {&one, &runs}) {
            vdp->AddDataSource("s", 0);
            vdp->ReserveRows("s", 4);
            vdp->AddVariable("s", "v", vdp == &one ? a : b);
            vdp->InternString(vdp == &one ? a : b, "x");
            vdp->InternString(vdp == &one ? a : b, "y");
        }
        // The set call sits left of &&, so each row is still attempted after an earlier failure.
        // The run call must then fail exactly when at least one single-row call did.
        for (const Run& r : cases[c]) {
            bool rowsOk = true;
            for (std::size_t i = 0; i < r.numbers.size(); ++i)
                rowsOk = one.SetVariableValue(a, r.first + static_cast<uint32_t>(i), r.numbers[i]) && rowsOk;
            for (std::size_t i = 0; i < r.indexes.size(); ++i)
                rowsOk = one.SetStringIndex(a, r.first + static_cast<uint32_t>(i), r.indexes[i]) && rowsOk;
            bool runOk = r.indexes.empty()
                             ? runs.SetVariableValues(b, r.first, r.numbers.data(), r.numbers.size())
                             : runs.SetStringIndexes(b, r.first, r.indexes.data(), r.indexes.size());
            EXPECT_EQ(runOk, rowsOk);
        }
        // Both the decoded text and the raw bytes are compared. Runs must therefore choose the
        // same storage for the column, not just print the same values.
        EXPECT_EQ(asXml(stream(runs)), asXml(stream(one)));
        EXPECT_TRUE(stream(runs) == stream(one));
    }
    VarDataProcessor vdp;
    VarDataProcessor::_varinfo unknown;
    // The run form refuses an unbound _varinfo just as the single-row form does.
    const double v = 1;
    EXPECT_FALSE(vdp.SetVariableValues(unknown, 0, &v, 1));
}

// The 50 rows repeat 7 strings, giving the encoder repeated text to work with. Passing true to
// GetXmlData puts an XML declaration at the start of the text.
TEST(XmlDataHandler, RejectsDamagedStreams) {
    VarDataProcessor vdp;
    VarDataProcessor::_varinfo v;
    vdp.AddDataSource("s", 3);
    vdp.AddVariable("s", "v", v);
    for (uint32_t r = 0; r < 50; ++r) vdp.SetStringVariableValue(v, r, "text" + std::to_string(r % 7));
    std::string good = stream(vdp);
    std::string text;
    ASSERT_TRUE(XmlDataHandler(good.data(), good.size()).GetXmlData(text, true));
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);

    // Every truncation fails cleanly.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(XmlDataHandler(good.data(), n).GetXmlData(text, false)) << n;
    EXPECT_TRUE(text.empty());
    // A body length that lies, a bad magic, and a flipped byte in the zlib data.
    std::string lie = good;
    // Raising the declared body length by one is rejected, so the length must match what the data
    // holds.
    lie[4] = static_cast<char>(lie[4] + 1);
    EXPECT_FALSE(XmlDataHandler(lie.data(), lie.size()).GetXmlData(text, false));
    lie[4] = static_cast<char>(good[4] - 1);  // the body inflates to more than declared
    EXPECT_FALSE(XmlDataHandler(lie.data(), lie.size()).GetXmlData(text, false));
    // A claim of a 1 GiB body over a few bytes of data is refused outright.
    for (int i = 4; i < 8; ++i) lie[i] = i == 7 ? '\x40' : '\0';
    EXPECT_FALSE(XmlDataHandler(lie.data(), lie.size()).GetXmlData(text, false));
    std::string magic = good;
    magic[0] = 'X';
    EXPECT_FALSE(XmlDataHandler(magic.data(), magic.size()).GetXmlData(text, false));
    std::string flipped = good;
    // The XOR changes a byte in the middle of the stream while keeping its length. The check must
    // therefore come from the compressed data itself.
    flipped[flipped.size() / 2] ^= 0x55;
    EXPECT_FALSE(XmlDataHandler(flipped.data(), flipped.size()).GetXmlData(text, false));
    // A null buffer of length zero is refused rather than read.
    EXPECT_FALSE(XmlDataHandler(nullptr, 0).GetXmlData(text, false));
}

// Zero is midnight of 1582-10-14, and whole days advance the date. Seconds within a day add a
// time, with fractional seconds kept as .5. A time of exact midnight prints only the date.
// Negative, non-finite or very large values give empty text.
TEST(Formatter, DatesCountSecondsFromTheGregorianStart) {
    const double day = 86400.0;
    struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "1582-10-14"},
        {day, "1582-10-15"},
        {141428 * day, "1970-01-01"},
        {141428 * day + 3600 + 62.5, "1970-01-01 01:01:02.5"},
        {(141428 + 19789) * day + 86399, "2024-03-07 23:59:59"},
        {-1.0, ""},
        {std::nan(""), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {-1.7976931348623157e308, ""},
        {1e20, ""},
    };
    // The streamed value names the failing case.
    for (const auto& c : cases) EXPECT_EQ(formatter::formattedDate(c.value).toUTF8(), c.text) << c.value;
}

// Tags, processing instructions and comments are dropped, and named, decimal and hex entities are
// decoded. A '<' that does not open a well-formed tag is kept as text, and unknown or empty
// entities stay literal.
TEST(TsMarkup, StripsTagsAndDecodesEntities) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<b>12.5</b> units", "12.5 units"},
        {"a &lt; b &amp;&amp; c&#62;d &#x41;", "a < b && c>d A"},
        {"1 < 2 and <unclosed", "1 < 2 and <unclosed"},
        {"<?pi?><!-- c --><p class=\"x\">t</p>", "t"},
        {"&bogus; &#;", "&bogus; &#;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TsMarkup::extractMarkedupText(c.in, 0), c.out) << c.in;
}

// Client messages and the captured log are cleared first, so the counts and searches below see
// only this test's calls.
TEST(ErrorMessageToClient, WritesAWarningLineAndKeepsTheMessage) {
    kovahost::clearClientErrorMessages();
    kovahost::captureDebugLog(true);
    kovahost::clearCapturedDebugLog();
    const char text[] = "first cellXX";
    int64_t len = 10, a = 5, b = -6;
    // Only the first len characters are kept: 10 of "first cellXX" gives "first cell". a and b are
    // stored with the text as given, including the negative b.
    EXPECT_EQ(ERRORMSGTOCLIENT(text, &len, &a, &b), 0);
    int64_t bad = -1;
    // A negative length returns -1 and records nothing, so exactly one message remains.
    EXPECT_EQ(ERRORMSGTOCLIENT(text, &bad, &a, &b), -1);
    auto msgs = kovahost::clientErrorMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "first cell");
    EXPECT_EQ(msgs[0].a, 5);
    EXPECT_EQ(msgs[0].b, -6);
    EXPECT_NE(kovahost::capturedDebugLog().find("warning: first cell"), std::string::npos);
    // Capture is switched off so later tests write the debug log as usual.
    kovahost::captureDebugLog(false);
}

// Each format family has its own fill function. A function given a format of another family
// returns false and leaves the ViZFormat untouched, as the date case shows before FormatDate fills
// it.
TEST(ChartFormat, FillsFormatsByFamily) {
    ViZFormat f;
    EXPECT_TRUE(ChartBase::FormatNumber(f, KOVA_Format{40, 3, 2}));
    EXPECT_EQ(f.get("pattern")->toUTF8(), "#,##0.00");
    EXPECT_EQ(f.get("groupingSeparator")->toUTF8(), ",");
    ViZFormat dollar;
    EXPECT_TRUE(ChartBase::FormatNumber(dollar, KOVA_Format{8, 4, 0}));
    EXPECT_EQ(dollar.get("prefix")->toUTF8(), "$");
    ViZFormat date;
    EXPECT_FALSE(ChartBase::FormatNumber(date, KOVA_Format{11, 20, 0}));
    EXPECT_EQ(date.get("pattern"), nullptr);  // left as it was
    EXPECT_TRUE(ChartBase::FormatDate(date, KOVA_Format{11, 20, 0}));
    EXPECT_EQ(date.get("pattern")->toUTF8(), "dd-MMM-yyyy");
    ViZFormat elapsed, currency;
    EXPECT_TRUE(ChartBase::FormatElapsedTime(elapsed, KOVA_Format{12, 25, 1}));
    EXPECT_EQ(elapsed.get("decimals")->toUTF8(), "1");
    EXPECT_TRUE(ChartBase::FormatCustomCurrency(currency, KOVA_Format{9, 35, 2}));
    EXPECT_EQ(currency.get("currency")->toUTF8(), "3");
}

// Elements are written in the order they were created, not grouped by type. References are
// resolved when the document is written, so the style id set after setStyle still appears on the
// graph. Setting an attribute again replaces its value in place. Text escaping turns a newline
// into &#10;.
TEST(ViZDocument, WritesElementsInCreationOrderWithReferencesAndEscapes) {
    ViZDocument doc;
    ViZVisualization& v = doc.GetVisualization();
    v.setVersion(2.8);
    ViZGraph& g = v.addGraph(ViZUni::_graph);
    ViZStyle& st = v.addStyle();
    g.setStyle(st);
    st.setId(u"late");  // references show the id given later
    ViZLabelFrame& f = v.addLabelFrame(u"f");
    f.addLocation(2, 3).setTarget(&g);
    f.addLabel().addText(ChartString(u"a<b & \"c\"\nd"));
    v.setName(u"first");
    v.setName(u"second");  // replaced in place
    EXPECT_EQ(doc.AsUTF8(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<visualization version=\"2.8\" name=\"second\">\n"
              "  <graph id=\"graph\" style=\"late\"/>\n"
              "  <style id=\"late\"/>\n"
              "  <labelFrame id=\"f\">\n"
              "    <location part=\"2\" method=\"3\" target=\"graph\"/>\n"
              "    <label>\n"
              "      <text>a&lt;b &amp; &quot;c&quot;&#10;d</text>\n"
              "    </label>\n"
              "  </labelFrame>\n"
              "</visualization>\n");
    // Removing an existing location reports true, and that part then has no location.
    EXPECT_TRUE(f.removeLocation(2));
    EXPECT_EQ(f.getLocation(2), nullptr);
}

}  // namespace

namespace {
TEST(ChartString, DoublesPrintLikeGeneralFormatWhateverTheLocale) {
    // A comma-decimal locale in the host process must not reach description values.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE");
    struct Case {
        double value;
        int digits;
        const char* text;
    } const cases[] = {
        {3.14159, 3, "3.14"}, {0.1, 17, "0.10000000000000001"},
        {1e-7, 6, "1e-07"},   {123456789.0, 4, "1.235e+08"},
        {-2.5, 16, "-2.5"},   {42, 0, "4e+01"},
    };
    // digits counts significant digits as in %g. 0 behaves as 1, so 42 prints as 4e+01, and
    // trailing zeros are dropped, as in -2.5.
    for (const Case& c : cases) EXPECT_EQ(ChartString().appendDouble(c.value, c.digits).toUTF8(), c.text);
    // The saved locale is restored so later tests in the process are not run under a comma
    // decimal.
    std::setlocale(LC_NUMERIC, before.c_str());
    if (!comma) std::cout << "note: no comma-decimal locale here; checked in the C locale only\n";
}
}  // namespace
