// The export request writer. ExportXML frames the request; one converter per
// record kind writes that record's element. The text is built by plain string
// concatenation because its layout is fixed to the byte.
//
// Each converter keeps a reference to its record, which must outlive it.
// convert() returns an empty string for a format record whose option-present
// flag is false.
#pragma once

#include <string>

#include "ExportSpec.h"

class ExportXML {
  public:
    ExportXML();
    ~ExportXML();
    // Replaces out with the request text. Always returns true.
    bool convertToXML(const ExportSpec& opts, std::string& out) const;
};

class ExportGlobalToXML {
  public:
    explicit ExportGlobalToXML(const ExportGlobalSpec& opts);
    ~ExportGlobalToXML();
    std::string convert() const;

  private:
    const ExportGlobalSpec& m_spec;
};

class ExportContentsToXML {
  public:
    explicit ExportContentsToXML(const ExportContentsSpec& opts);
    ~ExportContentsToXML();
    std::string convert() const;

  private:
    const ExportContentsSpec& m_spec;
};

class ExportDocToXML {
  public:
    explicit ExportDocToXML(const ExportDocSpec& opts);
    ~ExportDocToXML();
    std::string convert() const;
    // The quoted unit value: "\"mm\"" for MM, "\"inches\"" for anything else.
    std::string addUnits(ExportDocSpec::MEASUREMENT_TYPE unit) const;

  private:
    const ExportDocSpec& m_spec;
};

class ExportHTMLToXML {
  public:
    explicit ExportHTMLToXML(const ExportHTMLSpec& opts);
    ~ExportHTMLToXML();
    std::string convert() const;

  private:
    const ExportHTMLSpec& m_spec;
};

class ExportReportToXML {
  public:
    explicit ExportReportToXML(const ExportReportSpec& opts);
    ~ExportReportToXML();
    std::string convert() const;

  private:
    const ExportReportSpec& m_spec;
};

class ExportPDFToXML {
  public:
    explicit ExportPDFToXML(const ExportPDFSpec& opts);
    ~ExportPDFToXML();
    std::string convert() const;

  private:
    const ExportPDFSpec& m_spec;
};

class ExportPPTToXML {
  public:
    explicit ExportPPTToXML(const ExportPPTSpec& opts);
    ~ExportPPTToXML();
    std::string convert() const;
    std::string addUnits(ExportPPTSpec::MEASUREMENT_TYPE unit) const;

  private:
    const ExportPPTSpec& m_spec;
};

class ExportTextToXML {
  public:
    explicit ExportTextToXML(const ExportTextSpec& opts);
    ~ExportTextToXML();
    std::string convert() const;

  private:
    const ExportTextSpec& m_spec;
};

// The three workbook converters differ only in their element names.
class ExportXLSToXML {
  public:
    explicit ExportXLSToXML(const ExportXLSSpec& opts);
    ~ExportXLSToXML();
    std::string convert() const;

  private:
    const ExportXLSSpec& m_spec;
};

class ExportXLSXToXML {
  public:
    explicit ExportXLSXToXML(const ExportXLSSpec& opts);
    ~ExportXLSXToXML();
    std::string convert() const;

  private:
    const ExportXLSSpec& m_spec;
};

class ExportXLSMToXML {
  public:
    explicit ExportXLSMToXML(const ExportXLSSpec& opts);
    ~ExportXLSMToXML();
    std::string convert() const;

  private:
    const ExportXLSSpec& m_spec;
};

class ExportBMPToXML {
  public:
    explicit ExportBMPToXML(const ExportBMPSpec& opts);
    ~ExportBMPToXML();
    std::string convert() const;

  private:
    const ExportBMPSpec& m_spec;
};

class ExportEMFToXML {
  public:
    explicit ExportEMFToXML(const ExportEMFSpec& opts);
    ~ExportEMFToXML();
    std::string convert() const;

  private:
    const ExportEMFSpec& m_spec;
};

class ExportEPSToXML {
  public:
    explicit ExportEPSToXML(const ExportEPSSpec& opts);
    ~ExportEPSToXML();
    std::string convert() const;

  private:
    const ExportEPSSpec& m_spec;
};

class ExportJPGToXML {
  public:
    explicit ExportJPGToXML(const ExportJPGSpec& opts);
    ~ExportJPGToXML();
    std::string convert() const;

  private:
    const ExportJPGSpec& m_spec;
};

class ExportPNGToXML {
  public:
    explicit ExportPNGToXML(const ExportPNGSpec& opts);
    ~ExportPNGToXML();
    std::string convert() const;

  private:
    const ExportPNGSpec& m_spec;
};

class ExportTIFToXML {
  public:
    explicit ExportTIFToXML(const ExportTIFSpec& opts);
    ~ExportTIFToXML();
    std::string convert() const;

  private:
    const ExportTIFSpec& m_spec;
};
