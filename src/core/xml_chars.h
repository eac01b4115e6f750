// libxml2's strings in the core: the casts between its byte type and char, and the owner
// of a string that libxml2 allocated for the caller.
#pragma once

#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <memory>

namespace velmor::xml {

inline const char* asChars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline const xmlChar* asXml(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct XmlCharsFree {
    void operator()(xmlChar* s) const noexcept { xmlFree(s); }
};
// A string libxml2 returned to be freed by the caller.
using XmlChars = std::unique_ptr<xmlChar, XmlCharsFree>;

}  // namespace velmor::xml
