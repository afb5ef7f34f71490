// The JSON forms of host objects used by scenario files and by
// `vxml table encode|decode`: cells, pivot tables, charts, models, interactive
// outputs, trees, procedures, headings, text blocks and output selectors.
//
// Readers check everything: input that does not fit throws vxml::UsageError
// with the message "<jsonPath>: expected ..., got ..." (jsonPath as given by
// the caller, extended with ".member" and "[i]"). Composites, repeat lists and
// category trees may nest at most kMaxJsonNesting levels.
//
// Texts: JSON strings are UTF-8. Members the host keeps in the back end's
// multibyte encoding (cell texts, procedure names, text lines, selector
// texts) are converted into it when the host is not in UTF-8 mode; the texts
// of UTF-8 cells and the payloads of charts, models, interactive outputs and
// trees (XML, JSON, CSV) stay UTF-8. Binary members (imageData, testingData)
// are base64.
//
// Extensions to the documented forms (all optional):
//   table: "locale" inside "backendSettings" (the settings' own locale);
//   dimension: "categoriesHidden", "labelHidden", "lastCategoryShown" also
//   as documented; category: "key" on a group (its node key, default 0).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "OMSObjectSelector.h"
#include "OmCellText.h"
#include "OmOutput.h"
#include "OmPivotTable.h"

namespace vxml {

constexpr int kMaxJsonNesting = 1000;

std::unique_ptr<OmCellText> cellFromJson(const nlohmann::json& j, const std::string& jsonPath);
nlohmann::json cellToJson(const OmCellText& cell);

// A format: { "type": t, "width": w, "decimals": d }.
OmFormatSpec formatFromJson(const nlohmann::json& j, const std::string& jsonPath);
nlohmann::json formatToJson(const OmFormatSpec& f);

std::unique_ptr<OmPivotTable> tableFromJson(const nlohmann::json& j, const std::string& jsonPath);
// Appends one entry of a table's `cells` array to a packed cells value (the
// binary value tableFromJson also takes for `cells`): a 4-byte length, then
// the entry as MessagePack, or for a plain number cell ({"at": [...], "cell":
// {"kind": "number", "value": v, "format": {"type", "width", "decimals"}}})
// a short fixed record that tableFromJson stores without making JSON again.
void packCellEntry(const nlohmann::json& entry, std::vector<std::uint8_t>& packed);
// The same for a plain number cell entry its reader took apart itself; false
// (nothing appended) when a number does not pass the checks of such a record,
// and the entry must go through packCellEntry.
bool packPlainNumber(const std::vector<std::uint64_t>& at, double value, std::uint64_t type,
                     std::uint64_t width, std::uint64_t decimals, std::vector<std::uint8_t>& packed);
// Every stored member, so that tableFromJson(tableToJson(t)) stores the same values.
nlohmann::json tableToJson(const OmPivotTable& table);
// The same with `cells` standing as the text kCellsMark, for printWithCells.
nlohmann::json tableToJson(const OmPivotTable& table, bool withCells);
constexpr const char* kCellsMark = "\001cells\001";
// Prints shape.dump(indent) where `shape` holds tableToJson(table, false)
// `depth` levels deep, with the cells made and printed one at a time in
// place of the mark: the same text as with the cells in place, without
// holding them all as JSON or text.
void printWithCells(const nlohmann::json& shape, const OmPivotTable& table, int indent, int depth,
                    const std::function<void(const std::string&)>& out);
// The same with the cells handed over by `cells`, which calls its argument
// once per cell in the order a table keeps them (by index); noCells when
// there are none.
using CellVisitor = std::function<void(const std::vector<int>&, const OmCellText&)>;
void printWithCells(const nlohmann::json& shape, bool noCells, const std::function<void(const CellVisitor&)>& cells,
                    int indent, int depth, const std::function<void(const std::string&)>& out);

std::unique_ptr<OmChart> chartFromJson(const nlohmann::json& j, const std::string& jsonPath);
std::unique_ptr<OmModel> modelFromJson(const nlohmann::json& j, const std::string& jsonPath);
std::unique_ptr<OmInteractive> interactiveFromJson(const nlohmann::json& j, const std::string& jsonPath);
std::unique_ptr<OmAnswerTree> treeFromJson(const nlohmann::json& j, const std::string& jsonPath);
std::unique_ptr<OmProcedure> procedureFromJson(const nlohmann::json& j, const std::string& jsonPath);
std::unique_ptr<OmHeading> headingFromJson(const nlohmann::json& j, const std::string& jsonPath);
// An OmPageTitle when "pageTitle" is true.
std::unique_ptr<OmTextBlock> textBlockFromJson(const nlohmann::json& j, const std::string& jsonPath);
std::unique_ptr<OMSObjectSelector> selectorFromJson(const nlohmann::json& j, const std::string& jsonPath);

// What a JSON value is, for error messages: "null", "true", "a number (3.5)",
// "a string (\"abc\")", "an array of 2 items", "an object".
std::string describeJson(const nlohmann::json& j);

// Multibyte <-> UTF-8 for the JSON forms (identity in UTF-8 mode). fromUtf8
// throws UsageError naming jsonPath when the text has no multibyte form.
std::string jsonTextToHost(const std::string& utf8, const std::string& jsonPath);
std::string hostTextToJson(const std::string& mb);

std::string base64Decode(const std::string& text, const std::string& jsonPath);
std::string base64Encode(const std::string& bytes);

}  // namespace vxml
