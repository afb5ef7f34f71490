#include "Render.h"

#include <algorithm>

#include "TableStream.h"

namespace vxml {

namespace {

// A fast table kept as its stream: the table without its cells is read once,
// and the cells are decoded again each time they are asked for, so that the
// table never costs more than its stream and, for lookups, an index of
// 16 bytes a cell.
class StreamTable final : public kovarender::TableCells {
  public:
    // Takes the stream over; null with the reason when even the table
    // around the cells cannot be read.
    static std::unique_ptr<StreamTable> open(std::string&& stream, std::string& why) {
        std::unique_ptr<StreamTable> t(new StreamTable);
        t->stream_.swap(stream);
        vx::TableStreamCells r(t->stream_.data(), t->stream_.size());
        std::string error;
        t->shape_ = r.shape(&error);
        if (!t->shape_) {
            why = unreadable(error);
            return nullptr;
        }
        t->count_ = r.count();
        t->sizes_ = r.sizes();
        return t;
    }

    const OmPivotTable& shape() const override { return *shape_; }
    std::size_t cellCount() const override { return count_; }

    bool forEachCell(const std::function<void(const std::vector<int>&, const OmCellText&)>& each,
                     std::string& why) const override {
        vx::TableStreamCells r(stream_.data(), stream_.size());
        std::string error;
        if (!r.shape(&error)) return why = unreadable(error), false;
        std::vector<int> index;
        std::unique_ptr<OmCellText> c;
        while (r.next(index, c, &error)) each(index, *c);
        if (!error.empty()) return why = unreadable(error), false;
        return true;
    }

    bool prepareLookup(std::string& why) const override {
        if (indexed_) return why = indexWhy_, indexWhy_.empty();
        indexed_ = true;
        vx::TableStreamCells r(stream_.data(), stream_.size());
        std::string error;
        std::vector<int> index;
        std::unique_ptr<OmCellText> c;
        std::vector<Entry> at;
        if (r.shape(&error)) {
            at.reserve(count_);
            std::size_t record = 0;
            while (r.next(index, c, &error, &record)) at.push_back({linear(index), record});
        }
        if (!error.empty()) return why = indexWhy_ = unreadable(error), false;
        // By index; of records at the same index the last one stands.
        std::stable_sort(at.begin(), at.end(), [](const Entry& a, const Entry& b) { return a.linear < b.linear; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (i + 1 < at.size() && at[i + 1].linear == at[i].linear) continue;
            at[kept++] = at[i];
        }
        at.resize(kept);
        at.shrink_to_fit();
        index_.swap(at);
        return true;
    }

    const OmCellText* cell(const std::vector<int>& index) const override {
        current_.reset();
        if (index.size() != sizes_.size() || index_.empty()) return nullptr;
        for (std::size_t d = 0; d < index.size(); ++d)
            if (index[d] < 0 || index[d] >= sizes_[d]) return nullptr;
        const uint64_t want = linear(index);
        // Rows are read in order: the entry after the last one found comes first.
        std::size_t i = hint_;
        if (i >= index_.size() || index_[i].linear != want) {
            auto it = std::lower_bound(index_.begin(), index_.end(), want,
                                       [](const Entry& e, uint64_t v) { return e.linear < v; });
            if (it == index_.end() || it->linear != want) return nullptr;
            i = static_cast<std::size_t>(it - index_.begin());
        }
        hint_ = i + 1;
        current_ = reader_().cellAt(index_[i].record);
        return current_.get();
    }

  private:
    struct Entry {
        uint64_t linear;  // the cell's index in the stream's own numbering
        uint64_t record;  // where its record begins
    };
    StreamTable() = default;
    static std::string unreadable(const std::string& reason) {
        return "the fast table's stream cannot be read: " + (reason.empty() ? std::string("unreadable") : reason);
    }
    // The stream numbers cells with the last dimension fastest.
    uint64_t linear(const std::vector<int>& index) const {
        uint64_t v = 0;
        for (std::size_t d = 0; d < index.size(); ++d)
            v = v * static_cast<uint64_t>(sizes_[d]) + static_cast<uint64_t>(index[d]);
        return v;
    }
    // A reader over the stream whose table has been read, for cellAt().
    vx::TableStreamCells& reader_() const {
        if (!lookup_) {
            lookup_.reset(new vx::TableStreamCells(stream_.data(), stream_.size()));
            lookup_->shape();
        }
        return *lookup_;
    }

    std::string stream_;
    std::unique_ptr<OmPivotTable> shape_;
    std::size_t count_ = 0;
    std::vector<int> sizes_;
    mutable bool indexed_ = false;
    mutable std::string indexWhy_;
    mutable std::vector<Entry> index_;
    mutable std::size_t hint_ = 0;
    mutable std::unique_ptr<OmCellText> current_;
    mutable std::unique_ptr<vx::TableStreamCells> lookup_;
};

}  // namespace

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
        std::string why;
        std::unique_ptr<StreamTable> table = StreamTable::open(std::move(t.stream), why);
        if (!table) {
            out.input.tableNotes[t.tableId] = why;
            continue;
        }
        out.input.tableCells[t.tableId] = table.get();
        out.tables.push_back(std::move(table));
    }
}

std::string renderRecording(const Recording& rec, const kovarender::RenderOptions& options) {
    RenderSource src;
    renderSourceFromRecording(rec, src);
    return kovarender::renderPage(src.input, options);
}

}  // namespace vxml
