// The document export driver: hands the recorded output to the exporter,
// the fast tables to the Java table factory, and asks for the file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cstdint>
#else
#include <cfenv>
#endif

#include "ExAccessor.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "JNIException.h"
#include "KovaPlatform.h"
#include "OmPivotTable.h"
#include "PathFactory.h"
#include "TSFactory.h"
#include "document/FactoryData.h"
#include "document/Outline.h"

namespace {

// The calling thread's floating-point control state, saved on construction
// and put back on destruction, on every way out including exceptions. The
// exporter and the JVM may change it; the back end's numerics must not see that.
class FloatControlGuard {
  public:
    FloatControlGuard() {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ __volatile__("fnstcw %0" : "=m"(x87_));
        __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr_));
#else
        fegetenv(&env_);
#endif
    }
    ~FloatControlGuard() {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ __volatile__("fldcw %0" : : "m"(x87_));
        __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr_));
#else
        fesetenv(&env_);
#endif
    }
    FloatControlGuard(const FloatControlGuard&) = delete;
    FloatControlGuard& operator=(const FloatControlGuard&) = delete;

  private:
#if defined(__x86_64__) || defined(__i386__)
    uint16_t x87_ = 0;
    uint32_t mxcsr_ = 0;
#else
    fenv_t env_;
#endif
};

// Looked up afresh at each dump point.
bool dumpPathSet() {
    return !vx::dumpDirectory().empty();
}

// The back end's encoding name: "UTF-8", or the code page of its locale name.
std::string exportEncodingName() {
    if (qUTF8mode()) return "UTF-8";
    // The host fills a buffer of 124 bytes, terminator included.
    const char* name = KOVAMBDefaultLocaleName_A();
    const std::size_t length = name ? strnlen(name, 123) : 0;
    if (length == 0) return std::string();
    std::string s(name, length);
    const std::string::size_type dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot + 1);
}

// The value without the control characters XML 1.0 cannot carry at all, not
// even as a character reference (every C0 control but tab, line feed and
// carriage return): one such byte in a report URL, label or title would make
// the whole request ill-formed and lose the export.
std::string withoutControls(std::string value) {
    value.erase(std::remove_if(value.begin(), value.end(),
                               [](char c) {
                                   const unsigned char u = static_cast<unsigned char>(c);
                                   return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
                               }),
                value.end());
    return value;
}

// The document file name as the request carries it: XML-escaped, and tab, line feed and
// carriage return as character references, since a reader turns them into spaces in an
// attribute and the export would write (and replace) a different file. The other control
// characters cannot be carried by XML at all: false, and the name is refused.
bool fileNameForRequest(const std::string& name, std::string& out) {
    out.clear();
    for (const char ch : vx::convertForXML(name)) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '\t')
            out += "&#9;";
        else if (ch == '\n')
            out += "&#10;";
        else if (ch == '\r')
            out += "&#13;";
        else if (u < 0x20)
            return false;
        else
            out += ch;
    }
    return true;
}

}  // namespace

void viewerFactory::Data::Export() {
    // The document file of every request, escaped as the request writer expects it.
    std::string documentFile;
    const int32_t requested = static_cast<int32_t>(outputFormat);
    if (((requested >= 9 && requested <= 15) || requested == OMSDestination::FORMAT_HTML) &&
        !fileNameForRequest(fileName, documentFile)) {
        error = "the output file name holds a control character an export request cannot carry: " +
                withoutControls(fileName);
        vx::debugLog(error);
        return;
    }

    std::string request;
    const int32_t format = static_cast<int32_t>(outputFormat);
    if ((format >= 9 && format <= 15) || format == OMSDestination::FORMAT_HTML) {
        std::unique_ptr<ExportSpec> exportSpec(new ExportSpec);
        switch (format) {
            case OMSDestination::FORMAT_HTML: {
                ExportHTMLSpec& h = exportSpec->html;
                h.setOptionPresent(true);
                h.setDocumentFile(documentFile);
                h.setExportImages(exportImages);
                h.setExportImageMaps(exportImageMaps);
                h.setChartSize(chartSize);
                // The request writer copies these as given; escaped here like the
                // file name, so that a value holding & or < keeps the request well formed.
                std::string style = vx::convertForXML(tableStyle);
                h.setTableStyle(style);
                h.setJavascriptFileName(vx::convertForXML(javaScriptFile));
                break;
            }
            case OMSDestination::FORMAT_DOC:
                exportSpec->doc.setOptionPresent(true);
                exportSpec->doc.setDocumentFile(documentFile);
                break;
            case OMSDestination::FORMAT_PDF:
                exportSpec->pdf.setOptionPresent(true);
                exportSpec->pdf.setDocumentFile(documentFile);
                break;
            case OMSDestination::FORMAT_XLS:
                exportSpec->xls.setOptionPresent(true);
                exportSpec->xls.setDocumentFile(documentFile);
                break;
            case OMSDestination::FORMAT_XLSX:
                exportSpec->xlsx.setOptionPresent(true);
                exportSpec->xlsx.setDocumentFile(documentFile);
                break;
            case OMSDestination::FORMAT_XLSM:
                exportSpec->xlsm.setOptionPresent(true);
                exportSpec->xlsm.setDocumentFile(documentFile);
                break;
            case OMSDestination::FORMAT_REPORT:
            case OMSDestination::FORMAT_REPORT_MHT: {
                ExportReportSpec& r = exportSpec->report;
                r.setOptionPresent(true);
                r.setDocumentFile(documentFile);
                std::string title = vx::convertForXML(withoutControls(reportTitle));
                r.setTitle(title);
                // The request writer escapes URLs and labels itself.
                for (const auto& url : reportURLs)
                    r.addURL(withoutControls(url.first), withoutControls(url.second));
                const bool mht = format == OMSDestination::FORMAT_REPORT_MHT;
                r.setMHT(mht);
                if (!mht) r.setInstallationPath(PathFactory::getPathInstance(3)->getInstallPath());
                break;
            }
        }
        ExportXML().convertToXML(*exportSpec, request);
    }

    FloatControlGuard floatControl;
    std::unique_ptr<ExAccessor> exporter(ExAccessor::CreateInstance());
    if (!exporter) {
        vx::debugLog("Could not start ExAccessor");
        return;
    }

    exporter->CreateOutputDocument(messageStream, exportEncodingName());
    if (dumpPathSet()) dumpToFile(messageStream, "jniBytes", ".bin");

    // The fast tables are the back end's; they outlive the exporter, which ends with this call.
    for (OmPivotTable* table : fastTables)
        if (table) exporter->AddTable(static_cast<uint64_t>(table->TableId()), table);

    if (!fastTables.empty()) {
        TSFactory bridge;
        bridge.initialize();
        for (OmPivotTable* table : fastTables) bridge.handOverTable(table, false);
        bridge.release();
    }

    if (!request.empty()) {
        if (dumpPathSet()) dumpToFile(request, "exportXML", ".xml");
        if (!exporter->ExportOutput(request)) {
            error = exporter->getError();
            if (dumpPathSet()) dumpToFile(error, "ExportError", ".txt");
        }
    } else {
        if (!exporter->WriteOutputDocumentFile(fileName, allowPivoting, format == OMSDestination::FORMAT_NATIVE))
            error = exporter->getError();
    }
    // The exporter goes first, then the control word is restored.
}

void viewerFactory::Export() {
    // Failures of the Java side (a JNIException, or a text) leave Export for
    // the caller to see; everything else follows the factory's error rule.
    try {
        d_->Export();
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (const JNIException&) {
        throw;
    } catch (const char*) {
        throw;
    } catch (...) {
        vx::debugLog("Caught exception in viewerFactory::Export()");
    }
}
