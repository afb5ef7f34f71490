// The exception rule of the exported operations: everything is caught and
// logged, the factory goes on working, and KovaGoToCaller passes through.
#include <stdexcept>

#include "OutlineTest.h"

using namespace outline_test;

namespace {

// A host label whose text cannot be fetched.
class FailingLabel : public OmStringCell {
  public:
    explicit FailingLabel(bool transfer) : OmStringCell("unused"), transfer_(transfer) {}
    // transfer selects what AsString throws: KovaGoToCaller with code 3, or a runtime_error.
    std::string AsString() const override {
        if (transfer_) throw KovaGoToCaller(3);
        throw std::runtime_error("label unavailable");
    }
    std::unique_ptr<OmCellText> Clone() const override {
        // Clone returns a FailingLabel as well, so any copy made through Clone keeps failing.
        return std::unique_ptr<OmCellText>(new FailingLabel(*this));
    }

  private:
    bool transfer_;
};

class ExceptionRule : public OutlineTest {};

// For each operation, a label that cannot be read makes the call fail inside the factory. The test
// expects no exception to escape, a "Caught exception in viewerFactory::<name>()" log line, and
// that a later text block and EndProcedure still send one document containing it.
TEST_F(ExceptionRule, CaughtLoggedAndTheFactoryGoesOn) {
    const FailingLabel failing(false);
    OmProcedure badProcedure("BAD", failing);
    OmHeading badHeading(failing);
    OmTextBlock badBlock(failing);
    badBlock.setLines({"x"});
    const struct {
        const char* name;
        std::function<void(viewerFactory&)> call;
    } cases[] = {
        {"addProcedure", [&](viewerFactory& f) { f.addProcedure(badProcedure); }},
        {"addHeading", [&](viewerFactory& f) { f.addHeading(badHeading); }},
        {"addTextBlock", [&](viewerFactory& f) { f.addTextBlock(badBlock); }},
    };
    for (const auto& c : cases) {
        kovahost::clearCapturedDebugLog();
        viewerFactory f(true);
        // Adding P0 and then P leaves the factory inside P's document before the failing call.
        f.addProcedure(*procedure("P0", "Zero"));
        f.addProcedure(*procedure("P", "P"));
        EXPECT_NO_THROW(c.call(f)) << c.name;
        EXPECT_TRUE(logged(std::string("Caught exception in viewerFactory::") + c.name + "()")) << log();
        // The document keeps what it had, and the next operations work.
        f.addTextBlock(*textBlock("After", {"a"}));
        const std::size_t before = f.data().messageStream.size();
        f.EndProcedure();
        auto docs = documents(f.data().messageStream.substr(before), vx::kDocProcedure);
        ASSERT_EQ(docs.size(), 1u) << c.name;
        Parsed parsed(docs[0]);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_NE(shape(parsed.root()).find("container[label(After),vtx:text]"), std::string::npos)
            << c.name << ": " << shape(parsed.root());
    }
}

// KovaGoToCaller is not caught: each operation lets it through with its code unchanged, and no
// "Caught exception" line is logged.
TEST_F(ExceptionRule, ControlTransferPassesThrough) {
    const FailingLabel transfer(true);
    OmProcedure procedureObject("GO", transfer);
    OmHeading heading(transfer);
    OmTextBlock block(transfer);
    viewerFactory f(true);
    f.addProcedure(*procedure("P", "P"));
    try {
        f.addHeading(heading);
        FAIL() << "addHeading swallowed KovaGoToCaller";
    } catch (const KovaGoToCaller& e) {
        EXPECT_EQ(e.code(), 3);
    }
    EXPECT_THROW(f.addTextBlock(block), KovaGoToCaller);
    EXPECT_THROW(f.addProcedure(procedureObject), KovaGoToCaller);
    EXPECT_EQ(log().find("Caught exception"), std::string::npos) << log();
}

}  // namespace
