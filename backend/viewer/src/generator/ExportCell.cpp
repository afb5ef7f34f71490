// The cell visitor: one host cell -> one cellExportRecord.
#include <charconv>
#include <clocale>
#include <cstring>

#include "OmPivotTable.h"
#include "OmUtility.h"
#include "TsMarkup.h"
#include "ViZDocument.h"
#include "viewerExportCell.h"

namespace {
// This is the most negative finite double; numberText writes "." for it.
constexpr double kSysmis = -1.7976931348623157e308;
// Matches the two characters backslash and n, which fill turns into a real line feed.
const ChartString kBackslashN(u"\\n");
const ChartString kLineFeed(u"\n");

// Takes bits 16 to 23 of the packed format; the reset format 0x10028 has type 1.
unsigned typeOf(uint32_t packed) {
    return (packed >> 16) & 0xFF;
}

// Widens ASCII into a UTF-16 string without going through a converter.
void assignAscii(ChartString& s, const char* p, std::size_t n) {
    // Each byte becomes one code unit unchanged; to_chars output is ASCII.
    std::u16string& u = s.str();
    u.resize(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = static_cast<char16_t>(static_cast<unsigned char>(p[i]));
}
}  // namespace

// Visits reuse one record, so every Visit resets it before filling; a composite that holds a
// number resets through the number's Visit.
void cellExportRecord::reset() {
    text.clear();
    altText.clear();
    footnotes.clear();
    value = 0.0;
    isNumeric = 1;
    format = 0x10028;
    extraText.clear();
    textColor.clear();
    backgroundColor.clear();
    bold = 0;
}

// Visit(OmNumber) leaves the cell's text out for these types and takes it for every other type.
bool isPlainNumericType(unsigned t) {
    return t == 3 || t == 4 || t == 5 || t == 17 || t == 31 || t == 32 || t == 40;
}

// numberText replaces the text of these types with a formatted date.
bool isDateType(unsigned t) {
    switch (t) {
        case 20:
        case 22:
        case 23:
        case 24:
        case 28:
        case 29:
        case 30:
        case 38:
        case 39:
        case 86:
            return true;
        default:
            return false;
    }
}

struct viewerExportCell::State {
    viewerExportCell* self;
    ViZVisualization* visualization;
    OmPivotTable* table;
    cellExportRecord* record;
    OmFootnoter* footnoter;
    char decimal = '.';
    char minus = '-';
    bool numberTexts = true;

    // takeText marks the record non-numeric and copies the cell's text. A string cell also gives
    // its help id as alt text. Markers are joined with commas, so {"a","b"} gives "a,b".
    void fill(const OmCellText& cell, bool takeText) {
        cellExportRecord& r = *record;
        if (takeText) {
            r.isNumeric = 0;
            std::string s = cell.AsString();
            if (!s.empty()) {
                r.text.assignKOVAMBGeneric(s);
                if (s.find("\\n") != std::string::npos) r.text.replaceSubstring(kBackslashN, kLineFeed);
                if (const OmStringCell* sc = dynamic_cast<const OmStringCell*>(&cell))
                    r.altText.assignKOVAMBGeneric(sc->getHelpId());
            }
        }
        if (cell.hasCellStyles()) {
            r.bold = cell.getTextBold() ? 1 : 0;
            r.textColor = cell.getTextColor();
            r.backgroundColor = cell.getBackgroundColor();
        }
        const std::vector<std::string>& markers = cell.getMarkers();
        for (std::size_t i = 0; i < markers.size(); ++i) {
            if (i) r.extraText += ',';
            r.extraText += markers[i];
        }
    }

    // Appends one footnote per index, with the marker and the position that CellMarker reports;
    // without a footnoter, none are added.
    void close(const OmCellText& cell) {
        if (!footnoter) return;
        for (uint16_t index : cell.Footnotes()) {
            int position = 0;
            std::string marker = footnoter->CellMarker(index, position);
            ChartString m;
            m.assignKOVAMBGeneric(marker);
            record->footnotes.emplace_back(std::move(m), position);
        }
    }

    // Type 25 with a '*' in the text from fill, and types 26 and 27 below 86400, keep that text
    // and become non-numeric. Otherwise the text is the 17-digit value, so 0.1 gives
    // "0.10000000000000001", or empty when number texts are off.
    void numberText(double v, uint32_t f) {
        cellExportRecord& r = *record;
        unsigned t = typeOf(f);
        r.value = v;
        r.isNumeric = 1;
        bool print = true;
        if (t == 25 && r.text.str().find(u'*') != std::u16string::npos) {
            r.isNumeric = 0;
            print = false;
        } else if ((t == 26 || t == 27) && v < 86400.0) {
            r.isNumeric = 0;
            print = false;
        }
        if (print && !numberTexts) {
            // Value and numeric flag stay set; only the text is emptied.
            r.text.clear();
        } else if (print) {
            // The "%.17g" text, made without the C library's printf.
            char buf[40];
            auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
            std::size_t n = static_cast<std::size_t>(res.ptr - buf);
            // A locale-dependent printer would have written the locale's characters.
            if (decimal != '.')
                if (char* p = static_cast<char*>(std::memchr(buf, decimal, n))) *p = '.';
            if (minus != '-')
                if (char* p = static_cast<char*>(std::memchr(buf, minus, n))) *p = '-';
            assignAscii(r.text, buf, n);
        }
        // Date formatting replaces any text, even when number texts are off; an empty result
        // becomes ".".
        if (isDateType(t)) {
            r.text = formatter::formattedDate(v);
            if (r.text.empty()) r.text = ChartString(u".");
            r.isNumeric = 0;
        }
        // This check comes after the date text, so this value always shows "."; the format is
        // stored last whichever branch ran.
        if (v == kSysmis) r.text = ChartString(u".");
        r.format = f;
    }
};

viewerExportCell::viewerExportCell(ViZVisualization* visualization, OmPivotTable* table,
                                   cellExportRecord* record, OmFootnoter* footnoter)
    : d_(new State{this, visualization, table, record, footnoter}) {
    // The C locale is read once, at construction; only the first character of each setting is
    // kept. setLocaleCharacters can override both.
    if (const lconv* lc = std::localeconv()) {
        if (lc->decimal_point && lc->decimal_point[0]) d_->decimal = lc->decimal_point[0];
        if (lc->negative_sign && lc->negative_sign[0]) d_->minus = lc->negative_sign[0];
    }
}

viewerExportCell::~viewerExportCell() {
    delete d_;
}

char viewerExportCell::decimalCharacter() const {
    return d_->decimal;
}
char viewerExportCell::minusCharacter() const {
    return d_->minus;
}
void viewerExportCell::setLocaleCharacters(char decimal, char minus) {
    d_->decimal = decimal;
    d_->minus = minus;
}
void viewerExportCell::setNumberTexts(bool on) {
    d_->numberTexts = on;
}

void viewerExportCell::Visit(const OmNumber& cell) {
    cellExportRecord& r = *d_->record;
    r.reset();
    uint32_t f = cell.getFormat().packed();
    r.format = f;
    // Plain numeric types skip the cell text, so numberText writes the value's text.
    d_->fill(cell, !isPlainNumericType(typeOf(f)));
    d_->numberText(cell.getValue(), f);
    d_->close(cell);
}

void viewerExportCell::Visit(const OmNumDataValue& cell) {
    cellExportRecord& r = *d_->record;
    r.reset();
    uint32_t f = cell.getFormat().packed();
    r.format = f;
    d_->fill(cell, true);
    const std::string& label = cell.getText1();
    // The cell's text is kept only when the mode is not values, the label is non-empty and fill
    // produced text. kOmShowLabels also sets a format whose typeOf is 0.
    if (cell.getDisplayMode() != kOmShowValues && !label.empty() && !r.text.empty()) {
        // The label is what shows: keep the cell's text.
        if (cell.getDisplayMode() == kOmShowLabels) r.format = 0x1000000;
    } else {
        d_->numberText(cell.getValue(), f);
    }
    d_->close(cell);
}

void viewerExportCell::Visit(const OmComposite& cell) {
    std::string plain = TsMarkup::extractMarkedupText(cell.AsString(), 0);
    // Empty plain text skips the number search and gives a text record.
    const OmCellText* number = plain.empty() ? nullptr : OmUtility::GetFirstNumber(cell);
    if (number) {
        number->Accept(*this);
        // The number's Visit has already filled and reset the record; the plain text then replaces
        // its markers.
        d_->record->extraText = plain;
        return;
    }
    d_->record->reset();
    d_->fill(cell, true);
    d_->close(cell);
}

void viewerExportCell::Visit(const OmStringDataValue& cell) {
    d_->record->reset();
    // Unlike the other string cells, this one keeps its own format instead of the reset default.
    d_->record->format = cell.getFormat().packed();
    d_->fill(cell, true);
    d_->close(cell);
}

void viewerExportCell::Visit(const OmVariable& cell) {
    d_->record->reset();
    d_->fill(cell, true);
    d_->close(cell);
}

void viewerExportCell::Visit(const OmStringCellUTF8& cell) {
    d_->record->reset();
    d_->fill(cell, true);
    d_->close(cell);
}

void viewerExportCell::Visit(const OmStringCell& cell) {
    d_->record->reset();
    d_->fill(cell, true);
    d_->close(cell);
}
