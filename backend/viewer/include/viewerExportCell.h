// viewerExportCell: reads one host table cell into a flat cell record for the
// lightweight table generator. The generator makes one visitor per table and,
// for each cell or label, has the cell accept the visitor and reads the record.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ChartString.h"
#include "OmCellText.h"

class ViZVisualization;
class OmPivotTable;
class OmFootnoter;

// One cell, flattened. Every visit resets it to these values first.
struct cellExportRecord {
    ChartString text;     // display text, or the number's text
    ChartString altText;  // help identifier of a string cell
    // (marker, the footnoter's number for it) per footnote, in the cell's order.
    std::vector<std::pair<ChartString, int32_t>> footnotes;
    double value = 0.0;
    uint8_t isNumeric = 1;      // 1: the value counts, 0: the text does
    uint32_t format = 0x10028;  // packed: width bits 0-15, type 16-23, decimals 24-31
    std::string extraText;      // significance markers joined by ",", or a composite's plain text
    std::string textColor;
    std::string backgroundColor;
    uint8_t bold = 0;

    void reset();
};

// Format types whose numbers need no display text (plain numeric kinds).
bool isPlainNumericType(unsigned type);
// Format types whose values are shown as dates.
bool isDateType(unsigned type);

class viewerExportCell : public OmCellText::Visitor {
  public:
    // The decimal and minus characters of the current C locale are read here.
    viewerExportCell(ViZVisualization* visualization, OmPivotTable* table, cellExportRecord* record,
                     OmFootnoter* footnoter);
    ~viewerExportCell() override;
    viewerExportCell(const viewerExportCell&) = delete;
    viewerExportCell& operator=(const viewerExportCell&) = delete;

    void Visit(const OmComposite& cell) override;
    void Visit(const OmStringDataValue& cell) override;
    void Visit(const OmNumDataValue& cell) override;
    void Visit(const OmVariable& cell) override;
    void Visit(const OmStringCellUTF8& cell) override;
    void Visit(const OmStringCell& cell) override;
    void Visit(const OmNumber& cell) override;

    // The locale characters in use (tests may replace them to play another locale).
    char decimalCharacter() const;
    char minusCharacter() const;
    void setLocaleCharacters(char decimal, char minus);
    // Off: a plain number's record gets its value and format but no text (a
    // caller that keeps numbers as values saves printing each one). On by
    // default; dates, missing values and numbers shown as text keep their text.
    void setNumberTexts(bool on);

    struct State;

  private:
    State* d_;
};
