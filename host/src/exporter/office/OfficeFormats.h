// The exporter's workbook and office formats: Excel workbooks (xlsx through
// libxlsxwriter; xlsm and Excel 97 xls converted from it by LibreOffice) and
// Word and PowerPoint files (LibreOffice converting an OpenDocument flat XML
// file the exporter writes). All of them take their content from the layout
// step, so they show what the other formats show, in the same order.
#pragma once

#include <functional>
#include <string>

#include <cstddef>
#include <vector>

#include "../Formats.h"
#include "../layout/ExportLayout.h"
#include "OutputRenderer.h"

namespace kovaexport {

// What these exports have to tell besides success: warnings naming the
// command and label of each affected table (maxColLimitExceeded,
// cellCharacterLimitExceeded, longRowLabels), once each.
using OfficeReport = Report;  // the same warnings as every other format

struct WorkbookJob {
    std::string format;  // "xlsx", "xlsm" or "xls"
    std::string file;
    std::string operation = "createFile";  // "createFile", "createSheet", "modifySheet"
    std::string sheet;                     // "" for the default name
    std::string location = "lastColumn";   // "lastColumn", "lastRow", "startCell"
    std::string startCell;
    vxlayout::Options layout;
};
bool exportWorkbook(const kovarender::RenderInput& input, const WorkbookJob& job, OfficeReport& report,
                    std::string& error);

// Page or slide measures, in points.
struct OfficePage {
    double width = 612, height = 792;
    double top = 36, bottom = 36, left = 36, right = 36;
};

struct DocumentJob {
    std::string format;  // "doc" (Word) or "ppt" (PowerPoint)
    std::string file;    // ".docx" / ".pptx" gives the Office Open XML form, any other the 97 form
    OfficePage page;
    bool pageBreaks = true;           // doc: a page break before each procedure
    bool slideTitles = true;          // ppt: each slide titled with its object's outline label
    std::string wideTables = "wrap";  // "wrap", "shrink" or "asis"
    vxlayout::Options layout;
};
bool exportDocument(const kovarender::RenderInput& input, const DocumentJob& job, OfficeReport& report,
                    std::string& error);

// Reading the request's elements: attr gives an attribute's value ("" when absent).
using AttributeReader = std::function<std::string(const char*)>;
// xls, xlsx and xlsm elements.
bool workbookJobFrom(const std::string& element, const AttributeReader& attr, WorkbookJob& job,
                     std::string& error);
// doc and ppt elements: page or slide size and margins in points (inches or mm in the request).
bool documentJobFrom(const std::string& element, const AttributeReader& attr, DocumentJob& job,
                     std::string& error);

// The flat OpenDocument text (doc) or presentation (ppt) the conversion
// starts from; exposed for the tests.
std::string officeDocumentXml(const kovarender::RenderInput& input, const DocumentJob& job,
                              OfficeReport& report, std::string& error);

}  // namespace kovaexport
