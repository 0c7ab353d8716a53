// A thin owner of one MSXML DOM node with the few questions the WSDL reader
// asks of it. Holds one reference to the node.
#pragma once

#include "common/com_ptr.h"

#include <msxml2.h>

#include <optional>
#include <string>
#include <vector>

namespace zvsoap {

class DomNode {
public:
    DomNode() = default;
    // Takes ownership of one reference held by `node`.
    explicit DomNode(IXMLDOMNode* node) noexcept : node_(node) {}
    DomNode(DomNode&&) noexcept = default;
    DomNode& operator=(DomNode&&) noexcept = default;
    DomNode copy() const;

    explicit operator bool() const noexcept { return static_cast<bool>(node_); }
    IXMLDOMNode* get() const noexcept { return node_.get(); }

    std::wstring localName() const;
    std::wstring nameSpace() const;
    std::wstring prefix() const;
    bool is(const wchar_t* nameSpace, const wchar_t* localName) const;
    // The attribute's value; nullopt when absent.
    std::optional<std::wstring> attribute(const wchar_t* name) const;
    std::wstring attributeOr(const wchar_t* name, const wchar_t* fallback) const;
    // The attribute of that namespace and local name, whatever its prefix.
    std::optional<std::wstring> attribute(const wchar_t* nameSpace, const wchar_t* localName) const;
    std::vector<DomNode> childElements() const;
    // The first child element with that name, or an empty node.
    DomNode child(const wchar_t* nameSpace, const wchar_t* localName) const;
    // Resolves the prefix of a QName written in an attribute value against the
    // declarations in scope here: first the prefixed form, then the default
    // namespace for an unprefixed one. nullopt for an undeclared prefix.
    struct QName {
        std::wstring nameSpace;
        std::wstring localName;
        bool operator<(const QName& other) const {
            return nameSpace != other.nameSpace ? nameSpace < other.nameSpace : localName < other.localName;
        }
    };
    std::optional<QName> resolveQName(const std::wstring& text) const;

private:
    zv::ComPtr<IXMLDOMNode> node_;
};

}  // namespace zvsoap
