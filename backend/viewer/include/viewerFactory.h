// viewerFactory: the library's front door for the back end.
//
// The back end hands the factory its output objects procedure by procedure;
// the factory builds one viewer-tree document per procedure and delivers it
// to the display client over the message channel (the shared factory), or
// records every message into a byte stream that the caller collects with
// GetData or exports with Export (a factory constructed with capture = true).
//
// Every operation catches what goes wrong, writes
// "Caught exception in viewerFactory::<operation>()" to the host debug log
// and returns normally; the host's KovaGoToCaller passes through.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KovaOutputTypes.h"

class OmProcedure;
class OmHeading;
class OmTextBlock;
class OmPivotTable;
class OmChart;
class OmModel;
class OmInteractive;
class OmAnswerTree;
class OMSObjectSelector;

class viewerFactory {
public:
    struct Data;

    // The shared factory: sends every message through the host channel at
    // once and ignores the export settings. Not synchronized.
    static viewerFactory* GetInstance();

    // A separate factory; capture = true records messages instead of sending
    // them and makes the setters take effect.
    explicit viewerFactory(bool capture);
    ~viewerFactory();
    viewerFactory(const viewerFactory&) = delete;
    viewerFactory& operator=(const viewerFactory&) = delete;

    // The recording: byte 1, the encoding name, the message stream and the
    // table streams of the fast tables. Changes no state.
    std::string GetData();
    std::string getError() const;
    int GetImageExportCount() const;
    const std::vector<std::string>& GetImageExportFileNames() const;
    int GetFailedImageExportCount() const;
    const std::vector<std::string>& GetFailedImageExportFileNames() const;

    // Outline: procedures, headings, text blocks, page titles.
    void addProcedure(OmProcedure& procedure);
    void addHeading(OmHeading& heading);
    void addTextBlock(OmTextBlock& block);
    void SetPageTitle(const std::string& title, std::string& second);
    void setLevel(int level);
    void setLast(bool last);

    // Procedure end and output selection.
    void EndProcedure();
    void addSelector(OMSObjectSelector& selector);
    void removeOMSTag(const std::string& tag);

    // Log lines for the client.
    void LogLine(std::string& line);
    void FlushLog();
    void EndLog();

    // Output objects.
    void addPivotTable(OmPivotTable& table);
    void addChart(OmChart& chart);
    void addModel(OmModel& model);
    void addInteractive(OmInteractive& interactive);
    void addAnswerTree(OmAnswerTree& tree);

    // Export of the recorded output (recording factory); failures reach getError.
    void Export();

    // Settings; all but SetReportURLs take effect only on a recording factory.
    void SetChartSize(double size);
    void SetCommandName(const std::string& name);
    void SetExportImages(bool on);
    void SetExportImageMaps(bool on);
    void SetImageRootName(const std::string& name);
    void SetImageSeedName(const std::string& name);
    void SetJavaScriptFile(std::string file);
    void SetReportTitle(std::string title);
    void SetTableStyle(std::string style);
    void SetReportURLs(const std::vector<std::string>& first, const std::vector<std::string>& second);
    void setAllowPivoting(bool allow);
    void setFileName(std::string name);
    void setImageFormat(OmHtmlUtility::ImageFormat format);
    void setTreeFormat(OmHtmlUtility::ImageFormat format);
    void setOutputFormat(OMSDestination::DestinationFormat format);

    // Worker threads for every factory of the process: at procedure end the
    // tables' data streams and texts are compressed on them while the next
    // table is made; the messages and the recording are the same either way.
    // Negative: one fewer than the machine has cores (the caller's thread
    // makes the tables meanwhile), at most 8 (the default);
    // 0: none, everything runs on the caller's thread (a back end that
    // forbids threads). The threads start with the first procedure that
    // needs them and are joined when the library is unloaded.
    static void setWorkerThreads(int count);
    static int getWorkerThreads();

    // The factory state, for the library's own modules and white-box tests.
    Data& data() { return *d_; }
    const Data& data() const { return *d_; }

private:
    std::string convertForXML(std::string text) const;
    friend struct viewerFactoryTestAccess;

    Data* d_;
};
