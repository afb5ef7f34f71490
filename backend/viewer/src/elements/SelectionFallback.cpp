// Weak stand-ins for output selection and the diagnostic dump, so that the
// elements link while those modules are built on another branch. The real
// (strong) definitions replace these at link time; delete this file once
// both are merged.
#include "document/FactoryData.h"

__attribute__((weak)) bool viewerFactory::Data::isExcluded(int16_t, const std::string&, const std::string&,
                                                           const std::string&) {
    return false;
}

__attribute__((weak)) bool viewerFactory::Data::dumpToFile(const std::string&, const std::string&,
                                                           const std::string&) {
    return false;
}
