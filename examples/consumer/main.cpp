// Makes a recording with an installed viewerxml: a capturing factory, one
// procedure with a text block and a small table, and the recording written to
// the file named on the command line (read it back with `vxml dump FILE`).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "OmOutput.h"
#include "OmPivotTable.h"
#include "viewerFactory.h"
#include "viewerxmlVersion.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer RECORDING\n");
        return 2;
    }
    // A program built against one major version does not run with another.
    if (viewerxmlVersionMajor() != VIEWERXML_VERSION_MAJOR) {
        std::fprintf(stderr, "consumer: built for viewerxml %s, loaded %s\n", VIEWERXML_VERSION_STRING,
                     viewerxmlVersion());
        return 1;
    }
    std::printf("viewerxml %s\n", viewerxmlVersion());

    viewerFactory factory(true);  // records messages instead of sending them

    OmProcedure procedure("Consumer", OmStringCell("Consumer example"));
    factory.addProcedure(procedure);

    OmTextBlock text(OmStringCell("Note"));
    text.addLine("Made by the example consumer.");
    factory.addTextBlock(text);

    // Two rows (groups) by one column (count).
    OmPivotTable table(OmStringCell("Counts"), nullptr);
    table.SetTableTitle(OmStringCell("Counts by group"));
    OmDimension& groups = table.AddDimension(OmStringCell("Group"));
    groups.AddNewChild(nullptr, OmStringCell("First"), 0, 0);
    groups.AddNewChild(nullptr, OmStringCell("Second"), 1, 0);
    OmDimension& stats = table.AddDimension(OmStringCell("Statistics"));
    stats.AddNewChild(nullptr, OmStringCell("Count"), 0, 0);
    table.Rows() = {0};
    table.Columns() = {1};
    const OmFormatSpec integer(5, 8, 0);
    table.Cell({0, 0}, OmNumber(12, integer));
    table.Cell({1, 0}, OmNumber(7, integer));
    factory.addPivotTable(table);

    factory.EndProcedure();

    const std::string recording = factory.GetData();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(recording.data(), static_cast<std::streamsize>(recording.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "consumer: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("wrote %zu bytes to %s\n", recording.size(), argv[1]);
    return 0;
}
