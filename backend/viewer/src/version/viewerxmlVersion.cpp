// The loaded library's version, from the numbers the build was configured with.
#include "viewerxmlVersion.h"

const char* viewerxmlVersion() {
    return VIEWERXML_VERSION_STRING;
}

int viewerxmlVersionMajor() {
    return VIEWERXML_VERSION_MAJOR;
}
