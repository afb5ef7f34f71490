// Reader of the export response: whether the export succeeded, where the
// result went, how many images were made, the error code of a failure and the
// warnings that name the commands whose output was affected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The command a warning names (both UTF-8).
struct CommandIds {
    std::string commandName;
    std::string label;
};

class ResponseSpec {
  public:
    enum ERROR_CODE : std::int32_t {
        noResponse = 0,  // the response holds no outputExportResponse element
        noViewer = 1,
        viewerNotExist = 2,
        viewerEmpty = 3,
        noVisible = 4,
        noImages = 5,
        invalidDocumentFile = 6,
        invalidImageRoot = 7,
        emfNotSupported = 8,
        pptNotSupported = 9,
        pptNotInstalled = 10,
        xlsMaxColumnsLimitExceeded = 11,
        xlsMaxCellCharacterLimitExceeded = 12,
        maxSheetNameCharacterLimitExceeded = 13,
        xlsSheetNameInvalid = 14,
        generalError = 15  // also the default and the code of every parse failure
    };
    enum WARNING_CODE : std::int32_t {
        longRowLabels = 0,
        maxColLimitExceeded = 1,
        cellCharacterLimitExceeded = 2
    };

    // Responses longer than this are refused unread: a genuine response is a
    // few hundred bytes plus one short element per warning.
    static constexpr std::size_t kMaxResponseBytes = 4u << 20;

    ResponseSpec();
    ~ResponseSpec();
    ResponseSpec(const ResponseSpec&) = delete;
    ResponseSpec& operator=(const ResponseSpec&) = delete;

    // Parses the response document and fills the properties. True when it was
    // parsed and holds an outputExportResponse element, whether or not the
    // export succeeded. Does not reset: scalar properties the response carries
    // are overwritten, warnings are appended.
    bool processResponse(const std::string& response);

    bool getSuccessCode() const;
    const std::string& getName() const;
    const std::string& getDocumentFile() const;
    const std::string& getImageRoot() const;
    const std::string& getImageFormat() const;
    unsigned int getImageCount() const;
    bool isImageCountPresent() const;
    ERROR_CODE getErrorCode() const;
    // The parser's collected message after a failed parse.
    const std::string& getParserError();
    // A code other than maxColLimitExceeded or cellCharacterLimitExceeded
    // yields the longRowLabels list.
    const std::vector<CommandIds>& getWarnings(WARNING_CODE code) const;
    bool warningsFound() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
