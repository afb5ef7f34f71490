// Object-factory library: an output selector. A selector names the objects it
// speaks about by kind, command, subtype and label, and which instances of
// them (every one, the last one, or instances numbered from 1) it selects.
#pragma once

#include <string>
#include <vector>

class OMSObjectSelector {
  public:
    enum class Instances { All, Last, List };

    OMSObjectSelector() = default;

    // Does the selector speak about the viewer at all.
    bool GetViewerSpecified() const { return viewerSpecified_; }
    void SetViewerSpecified(bool v) { viewerSpecified_ = v; }
    // Does it send the objects it selects to the viewer.
    bool GetDestinationIsViewer() const { return destinationIsViewer_; }
    void SetDestinationIsViewer(bool v) { destinationIsViewer_ = v; }
    const std::string& GetOMSTag() const { return tag_; }
    void SetOMSTag(const std::string& v) { tag_ = v; }

    // True when every field matches: `kind` is one of the listed kinds, and
    // command, subtype and label each equal one of the listed texts (compared
    // without regard to ASCII case). An empty list matches anything.
    bool IsObjectSelected(int kind, const std::string& command, const std::string& subtype,
                          const std::string& label) const;
    bool IsLastInstanceSelected() const { return instances_ == Instances::Last; }
    // Instance n (from 1) is selected: always with every instance, when listed
    // with a list, never with the last-instance rule (the caller asks
    // IsLastInstanceSelected first).
    bool IsInstanceSelected(int n) const;

    const std::vector<int>& GetKinds() const { return kinds_; }
    void SetKinds(const std::vector<int>& v) { kinds_ = v; }
    const std::vector<std::string>& GetCommands() const { return commands_; }
    void SetCommands(const std::vector<std::string>& v) { commands_ = v; }
    const std::vector<std::string>& GetSubtypes() const { return subtypes_; }
    void SetSubtypes(const std::vector<std::string>& v) { subtypes_ = v; }
    const std::vector<std::string>& GetLabels() const { return labels_; }
    void SetLabels(const std::vector<std::string>& v) { labels_ = v; }
    Instances GetInstanceRule() const { return instances_; }
    const std::vector<int>& GetInstanceList() const { return instanceList_; }
    void SelectAllInstances() {
        instances_ = Instances::All;
        instanceList_.clear();
    }
    void SelectLastInstance() {
        instances_ = Instances::Last;
        instanceList_.clear();
    }
    void SelectInstances(const std::vector<int>& numbers) {
        instances_ = Instances::List;
        instanceList_ = numbers;
    }

  private:
    std::string tag_;
    bool viewerSpecified_ = true;
    bool destinationIsViewer_ = false;
    std::vector<int> kinds_;
    std::vector<std::string> commands_, subtypes_, labels_;
    Instances instances_ = Instances::All;
    std::vector<int> instanceList_;
};
