// A parsed XML or SVG file and XPath queries on it, for the tests of the
// pictures.
#pragma once

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kerv {

// A parsed file and XPath queries on it; the prefix s names the SVG namespace.
class Xml {
public:
    explicit Xml(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "picture.svg", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
               xmlFreeDoc) {}

    bool parsed() const { return doc_ != nullptr; }

    // The text of every node that `path` selects, in document order, with
    // its runs of white space made one blank and none at the ends (as SVG
    // and HTML show text).
    std::vector<std::string> all(const std::string& path) const {
        std::vector<std::string> values;
        if (!doc_) return values;
        const std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
            xmlXPathNewContext(doc_.get()), xmlXPathFreeContext);
        xmlXPathRegisterNs(context.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        const std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
            xmlXPathEvalExpression(BAD_CAST path.c_str(), context.get()), xmlXPathFreeObject);
        if (!found || found->nodesetval == nullptr) return values;
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
            values.push_back(words(text ? reinterpret_cast<const char*>(text) : ""));
            xmlFree(text);
        }
        return values;
    }
    std::size_t count(const std::string& path) const { return all(path).size(); }

private:
    static std::string words(const std::string& text) {
        std::istringstream in(text);
        std::string result;
        for (std::string word; in >> word;) result += (result.empty() ? "" : " ") + word;
        return result;
    }

    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

}  // namespace kerv
