// Cached catalogues ("fqc") of any content, read as the uninstall check reads
// them: every query built from a catalogue must stay one well-formed XPath
// expression, and every exclusion value must read back from its literal
// unchanged, so that no catalogue text can change what the query selects.

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "installengine/db/QZAppsLib.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The value of a string expression, or nothing when it is none.
bool evaluate(xmlXPathContextPtr context, const std::string& expression, std::string& value) {
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
  const bool ok = result && result->type == XPATH_STRING && result->stringval;
  if (ok) value = reinterpret_cast<const char*>(result->stringval);
  xmlXPathFreeObject(result);
  return ok;
}

void silent(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xmlSetGenericErrorFunc(nullptr, silent);
  const std::string text(reinterpret_cast<const char*>(data), size);
  QZAppsLib::ProductMap products;
  std::vector<std::string> exclusions;
  std::string query;
  if (!QZAppsLib::readProductCodes(text, false, QZAppsLib::kProductTypeStandAlone, products,
                                   nullptr, &exclusions, &query))
    return 0;
  check(query == QZAppsLib::buildProductQuery(false, QZAppsLib::kProductTypeStandAlone,
                                              exclusions));
  for (bool skipQti : {false, true}) {
    for (int type : {0, 1, 2}) {
      const std::string q = QZAppsLib::buildProductQuery(skipQti, type, exclusions);
      xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(q.c_str()));
      check(compiled != nullptr);
      xmlXPathFreeCompExpr(compiled);
    }
  }
  xmlDocPtr doc = xmlReadMemory("<r/>", 4, nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  for (const std::string& value : exclusions) {
    std::string back;
    check(evaluate(context, QZAppsLib::xpathStringLiteral(value), back) && back == value);
  }
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return 0;
}
