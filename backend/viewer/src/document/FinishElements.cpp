// Finishing the pending tables, trees and models at the end of a procedure.
//
// The element builders live in their own modules; each part below is built
// only when its module is part of the tree. Without it the pending list it
// walks is necessarily empty (only that module's adders fill it).
#include "document/FinishElements.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>

#include "FacSTDictionary.h"
#include "KovaZlib.h"
#include "document/Outline.h"
#include "viewerAnswerTree.h"
#include "viewerModel.h"
#include "viewerPivotTable.h"

#if __has_include("elements/PivotTableElement.h")
#define VX_FINISH_TABLES 1
#endif
#if __has_include("elements/ModelTreeElements.h")
#define VX_FINISH_TREES_AND_MODELS 1
#endif

namespace vx {

#ifdef VX_FINISH_TABLES
namespace {

struct FreeBlock {
    void operator()(const char* p) const { std::free(const_cast<char*>(p)); }
};

// Sends one generated table: its data stream (with its diagnostic copy) and
// its XML.
void sendTable(viewerFactory::Data& d, viewerPivotTable& table, const std::string& name) {
    std::string xml;
    int64_t id = 0;
    const int64_t second = table.getXMLAsString(xml, id);
    const std::string dumpName = d.procedureName + "_" + name;
    unsigned int length = 0;
    int64_t dataId = 0;
    std::unique_ptr<const char, FreeBlock> data(table.getCompressedData(length, dataId));
    if (data && length > 0) {
        d.sendBinaryData(data.get(), length, static_cast<uint64_t>(dataId), dumpName);
        d.dumpWithSource(xml, data.get(), length, dumpName);
    } else {
        d.dumpWithSource(xml, nullptr, 0, dumpName);
    }
    d.sendItem(xml, true, static_cast<uint64_t>(id), static_cast<uint64_t>(second), kMsgItem);
    debugLog("  done with table " + name + ", with VDPId of " + std::to_string(dataId));
}

}  // namespace
#endif

bool finishTables(viewerFactory::Data& d) {
#ifdef VX_FINISH_TABLES
    // Smallest first; hidden tables last; equal sizes in the order added.
    std::multimap<uint64_t, viewerPivotTable*> order;
    for (const auto& t : d.pendingTables) {
        if (!t) continue;
        order.emplace(t->isVisible() ? t->getTableSize() : std::numeric_limits<uint64_t>::max(), t.get());
    }
    for (const auto& entry : order) {
        viewerPivotTable& table = *entry.second;
        std::string name;
        try {
            name = table.getTableName();
            std::ostringstream line;
            line << "  Creating table " << name << " with " << table.getTableSize() << " cells.";
            debugLog(line.str());
            table.createTable(d.alphabeticMarkers, d.superscriptMarkers,
                              d.outputFormat == OMSDestination::FORMAT_VIEWER, nullptr);
            sendTable(d, table, name);
        } catch (const KovaGoToCaller&) {
            throw;
        } catch (const std::bad_alloc&) {
            debugLog("Caught exception in viewerFactory::Data::EndProcedure() - std::bad_alloc: " + name);
            // The table goes out as a one-cell table that says why; nothing
            // after it is finished.
            try {
                uint64_t cells = table.getNumCells();
                if (cells == 0) cells = table.getTableSize();
                std::string message =
                    d.localized("Too many cells ...").toUTF8() + " " + std::to_string(cells);
                table.createTable(d.alphabeticMarkers, d.superscriptMarkers, false, &message);
                sendTable(d, table, name);
            } catch (const KovaGoToCaller&) {
                throw;
            } catch (...) {
                debugLog("Caught exception in viewerFactory::Data::EndProcedure() - ..." + name);
            }
            return false;
        } catch (...) {
            debugLog("Caught exception in viewerFactory::Data::EndProcedure() - ..." + name);
            return false;
        }
    }
#else
    (void)d;
#endif
    return true;
}

void finishTreesAndModels(viewerFactory::Data& d) {
#ifdef VX_FINISH_TREES_AND_MODELS
    if (d.treeFormatSet) {
        for (auto it = d.pendingTrees.rbegin(); it != d.pendingTrees.rend(); ++it) {
            if (!*it) continue;
            viewerAnswerTree& tree = **it;
            const std::string path = tree.CreateTreeImage(std::string());
            if (path.empty()) continue;
            std::string bytes;
            {
                std::ifstream in(path, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            std::remove(path.c_str());  // the rendered image is ours to clean up once read
            std::string packed;
            if (!zlib1211kova1::compressString(bytes, packed)) continue;
            d.sendBinaryData(packed.data(), packed.size(), static_cast<uint64_t>(tree.getGuid()),
                             tree.getName());
        }
    }
    for (auto it = d.pendingModels.rbegin(); it != d.pendingModels.rend(); ++it) {
        if (!*it) continue;
        viewerModel& model = **it;
        const std::string pmml = model.getPMML();
        if (!pmml.empty()) {
            d.sendItem(pmml, false, 0, static_cast<uint64_t>(model.getPMMLId()),
                       model.getModelType() == 1 ? kMsgPmml : kMsgItem);
            if (!dumpDirectory().empty()) {
                std::string plain;
                if (zlib1211kova1::decompressString(pmml, plain))
                    d.dumpWithSource(plain, nullptr, 0,
                                     dumpSafeName(d.procedureName + "_" + model.getName()));
            }
        }
        const std::string testing = model.getTestingData();
        if (!testing.empty())
            d.sendBinaryData(testing.data(), testing.size(), static_cast<uint64_t>(model.getTestingDataId()),
                             model.getName());
        if (model.getModelType() == 1) {
            const std::string stat = model.getStatXML();
            if (!stat.empty())
                d.sendItem(stat, false, 0, static_cast<uint64_t>(model.getStatXMLId()), kMsgStatXml);
        }
    }
#else
    (void)d;
#endif
}

}  // namespace vx
