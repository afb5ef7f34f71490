// Finishing the pending tables, trees and models at the end of a procedure.
//
// The element builders live in their own modules; each part below is built
// only when its module is part of the tree. Without it the pending list it
// walks is necessarily empty (only that module's adders fill it).
#include "document/FinishElements.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>

#include "FacSTDictionary.h"
#include "KovaZlib.h"
#include "common/WorkerPool.h"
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

// One generated table on its way out. Its data stream is made and its XML
// compressed on the worker pool while the next table is generated; the
// messages leave on the caller's thread in table order, as they would if
// everything ran there.
struct OutgoingTable {
    viewerPivotTable* table = nullptr;
    std::string name;
    std::string xml;
    int64_t id = 0, second = 0;
    // Filled by the jobs.
    std::unique_ptr<const char, FreeBlock> data;
    unsigned int length = 0;
    int64_t dataId = 0;
    std::string packedXml;
    bool packed = false;
    Job dataJob, xmlJob;
};

// Starts the table's slow steps once createTable has run.
std::unique_ptr<OutgoingTable> prepareTable(viewerPivotTable& table, const std::string& name) {
    auto t = std::make_unique<OutgoingTable>();
    t->table = &table;
    t->name = name;
    t->second = table.getXMLAsString(t->xml, t->id);
    OutgoingTable* out = t.get();
    // The data processor is the table's own and is not touched again until
    // the table is sent, nor is the XML text.
    t->dataJob = Job([out] { out->data.reset(out->table->getCompressedData(out->length, out->dataId)); });
    t->xmlJob = Job([out] { out->packed = zlib1211kova1::compressString(out->xml, out->packedXml); });
    return t;
}

// Sends one generated table: its data stream (with its diagnostic copy) and
// its XML. Rethrows what the jobs threw.
void sendTable(viewerFactory::Data& d, OutgoingTable& t) {
    t.dataJob.wait();
    t.xmlJob.wait();
    const std::string dumpName = d.procedureName + "_" + t.name;
    if (t.data && t.length > 0) {
        d.sendBinaryData(t.data.get(), t.length, static_cast<uint64_t>(t.dataId), dumpName);
        d.dumpWithSource(t.xml, t.data.get(), t.length, dumpName);
    } else {
        d.dumpWithSource(t.xml, nullptr, 0, dumpName);
    }
    if (t.packed)
        d.sendPackedItem(t.packedXml, static_cast<uint64_t>(t.id), static_cast<uint64_t>(t.second), kMsgItem);
    debugLog("  done with table " + t.name + ", with VDPId of " + std::to_string(t.dataId));
}

// The table goes out as a one-cell table that says why it could not be made.
void sendTooLarge(viewerFactory::Data& d, viewerPivotTable& table, const std::string& name) {
    debugLog("Caught exception in viewerFactory::Data::EndProcedure() - std::bad_alloc: " + name);
    try {
        uint64_t cells = table.getNumCells();
        if (cells == 0) cells = table.getTableSize();
        std::string message = d.localized("Too many cells ...").toUTF8() + " " + std::to_string(cells);
        table.createTable(d.alphabeticMarkers, d.superscriptMarkers, false, &message);
        sendTable(d, *prepareTable(table, name));
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (...) {
        debugLog("Caught exception in viewerFactory::Data::EndProcedure() - ..." + name);
    }
}

// The tables generated and not yet sent, oldest first. Enough are kept in
// flight to keep the workers busy while the caller generates the next one.
class Outgoing {
  public:
    explicit Outgoing(viewerFactory::Data& d)
        : d_(d), window_(2 * static_cast<std::size_t>(workerThreads())) {}

    // Queues a table; sends the oldest while too many are in flight. False
    // when finishing must stop.
    bool add(std::unique_ptr<OutgoingTable> t) {
        queue_.push_back(std::move(t));
        while (queue_.size() > window_)
            if (!sendOldest()) return false;
        return true;
    }
    // Sends every queued table. False when finishing must stop.
    bool flush() {
        while (!queue_.empty())
            if (!sendOldest()) return false;
        return true;
    }

  private:
    bool sendOldest() {
        std::unique_ptr<OutgoingTable> t = std::move(queue_.front());
        queue_.pop_front();
        try {
            sendTable(d_, *t);
            return true;
        } catch (const KovaGoToCaller&) {
            throw;
        } catch (const std::bad_alloc&) {
            viewerPivotTable& table = *t->table;
            const std::string name = t->name;
            t.reset();  // its memory first
            sendTooLarge(d_, table, name);
        } catch (...) {
            debugLog("Caught exception in viewerFactory::Data::EndProcedure() - ..." + t->name);
        }
        return false;
    }

    viewerFactory::Data& d_;
    std::size_t window_;
    // Jobs refer to their table: each is waited for when the queue goes.
    std::deque<std::unique_ptr<OutgoingTable>> queue_;
};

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
    Outgoing outgoing(d);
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
            if (!outgoing.add(prepareTable(table, name))) return false;
        } catch (const KovaGoToCaller&) {
            // The tables made before leave first, as they would have.
            outgoing.flush();
            throw;
        } catch (const std::bad_alloc&) {
            // Nothing after this table is finished.
            if (outgoing.flush()) sendTooLarge(d, table, name);
            return false;
        } catch (...) {
            if (outgoing.flush())
                debugLog("Caught exception in viewerFactory::Data::EndProcedure() - ..." + name);
            return false;
        }
    }
    return outgoing.flush();
#else
    (void)d;
    return true;
#endif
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
