#include "Render.h"

#include "TableStream.h"

namespace vxml {

void renderSourceFromRecording(const Recording& rec, RenderSource& out) {
    Recording copy = rec;
    renderSourceFromRecording(std::move(copy), out);
}

void renderSourceFromRecording(Recording&& rec, RenderSource& out) {
    ExOutputDocument& doc = out.document;
    doc.encoding = rec.encoding;
    for (Payload& p : rec.payloads) {
        if (p.type == 68) {
            ExOutputDocument::Document d;
            d.kind = p.kind;
            d.id = p.id1;
            d.xml = std::move(p.data);
            doc.documents.push_back(std::move(d));
        } else {
            ExOutputDocument::Item item;
            item.type = p.type;
            item.id1 = p.id1;
            item.id2 = p.id2;
            item.inflated = p.inflated;
            item.data = std::move(p.data);
            doc.items.push_back(std::move(item));
        }
    }
    // Log texts stand where they were recorded: after the documents whose
    // last chunk came before them.
    uint32_t documentsDone = 0;
    uint64_t documentBytes = 0;
    for (const MessageRecord& r : rec.records) {
        if (r.type == 68) {
            documentBytes += r.chunkLength;
            if (documentBytes >= r.totalLength) {
                ++documentsDone;
                documentBytes = 0;
            }
        } else if (r.type == 73) {
            doc.logTexts.push_back(r.text);
            doc.logPositions.push_back(documentsDone);
        }
    }
    out.input.document = &doc;
    for (FastTableStream& t : rec.tables) {
        std::string reason;
        std::unique_ptr<OmPivotTable> table = vx::readTableStream(t.stream.data(), t.stream.size(), &reason);
        std::string().swap(t.stream);  // read: the table holds it now
        if (!table) {
            out.input.tableNotes[t.tableId] =
                "the fast table's stream cannot be read: " + (reason.empty() ? "unreadable" : reason);
            continue;
        }
        out.input.tables[t.tableId] = table.get();
        out.tables.push_back(std::move(table));
    }
}

std::string renderRecording(const Recording& rec, const kovarender::RenderOptions& options) {
    RenderSource src;
    renderSourceFromRecording(rec, src);
    return kovarender::renderPage(src.input, options);
}

}  // namespace vxml
