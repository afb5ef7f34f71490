// Helpers of the table-look tests: look files in a temporary folder, the look
// documents a recording carries, and the warning texts of a document.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ChartString.h"
#include "KovaZlib.h"
#include "common/Bytes.h"

namespace looktest {

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/vxlooksXXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made ? made : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A look with the given attributes on its footnoteProperties element (none
// when footnoteAttributes is null).
inline std::string look(const char* footnoteAttributes, const std::string& name = "look") {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tableProperties name=\"" + name + "\">\n";
    s += "  <generalProperties maximumColumnWidth=\"720\" minimumRowWidth=\"36\"/>\n";
    if (footnoteAttributes) s += std::string("  <footnoteProperties ") + footnoteAttributes + "/>\n";
    s += "  <cellFormatProperties><area name=\"data\" font=\"Sans\"/></cellFormatProperties>\n";
    s += "</tableProperties>\n";
    return s;
}

struct SentLook {
    uint64_t id;
    std::string text;  // inflated
};

// The type-68 documents of one kind in a recorded message stream,
// reassembled from their chunks and inflated; every other record is skipped.
inline std::vector<SentLook> sentDocuments(const std::string& stream, uint32_t wanted) {
    std::vector<SentLook> out;
    vx::ByteReader r(stream.data(), stream.size());
    std::string packed;
    while (!r.atEnd()) {
        const std::size_t start = r.pos();
        uint16_t type = 0, length = 0;
        std::string body;
        if (!(r.u16(type) && r.u16(length) && r.bytes(length, body))) {
            ADD_FAILURE() << "truncated record at " << start;
            break;
        }
        const std::size_t used = r.pos() - start;
        std::string pad;
        r.bytes((8 - used % 8) % 8, pad);
        if (type != 68) continue;
        vx::ByteReader m(body.data(), body.size());
        uint32_t chunk = 0, total = 0, plain = 0, kind = 0;
        uint64_t id = 0;
        std::string bytes;
        if (!(m.u32(chunk) && m.u32(total) && m.u32(plain) && m.u32(kind) && m.u64(id) &&
              m.bytes(chunk, bytes))) {
            ADD_FAILURE() << "bad type-68 message at " << start;
            break;
        }
        if (kind != wanted) continue;
        packed += bytes;
        if (packed.size() < total) continue;
        SentLook s{id, std::string()};
        EXPECT_TRUE(zlib1211kova1::decompressString(packed, s.text));
        EXPECT_EQ(s.text.size(), plain);
        out.push_back(s);
        packed.clear();
    }
    return out;
}

// The table looks sent (documents of kind 2).
inline std::vector<SentLook> sentLooks(const std::string& stream) {
    return sentDocuments(stream, 2);
}

inline std::string utf8(const XMLCh* s) {
    return s ? ChartString(s).toUTF8() : std::string();
}

// Text of the element's descendants; the XHTML writer's "&nbsp;" stands
// for a space.
inline std::string textOf(const xercesc::DOMNode* n) {
    std::string s = utf8(n->getTextContent());
    for (std::string::size_type at; (at = s.find("&nbsp;")) != std::string::npos;) s.replace(at, 6, " ");
    return s;
}

struct WarningText {
    std::string label, type, commandName, creatorVersion, paragraph;
    bool hasCreatorVersion;
};

// Every container whose object is a vtx:text of type "text", in document order.
inline std::vector<WarningText> textContainers(xercesc::DOMDocument* doc) {
    std::vector<WarningText> out;
    if (!doc) return out;
    xercesc::DOMNodeList* containers = doc->getElementsByTagName(u"container");
    for (XMLSize_t i = 0; i < containers->getLength(); ++i) {
        auto* c = static_cast<xercesc::DOMElement*>(containers->item(i));
        WarningText w{};
        xercesc::DOMElement* text = nullptr;
        for (xercesc::DOMElement* e = c->getFirstElementChild(); e; e = e->getNextElementSibling()) {
            if (utf8(e->getTagName()) == "label") w.label = textOf(e);
            if (utf8(e->getTagName()) == "vtx:text") text = e;
        }
        if (!text) continue;
        w.type = utf8(text->getAttribute(u"type"));
        if (w.type != "text") continue;
        w.commandName = utf8(text->getAttribute(u"commandName"));
        w.hasCreatorVersion = text->hasAttribute(u"creator-version");
        xercesc::DOMNodeList* ps = text->getElementsByTagName(u"p");
        if (ps->getLength() > 0) w.paragraph = textOf(ps->item(0));
        out.push_back(w);
    }
    return out;
}

}  // namespace looktest
