/*
 * Answers the WSDL reader's questions about one MSXML node: its names, attributes, child elements
 * and the namespace of a QName. A null node or a failing MSXML call gives an empty string, nullopt
 * or an empty node. childElements hands out owning DomNodes, which child builds on. copy adds a
 * reference so that resolveQName can walk up through parents while this node keeps its own.
 */
#include "soapclient/wsdl/dom_node.h"

#include "common/bstr.h"
#include "common/variant.h"

namespace zvsoap {
namespace {

// A null BSTR stands for the empty string. The length comes from the BSTR itself, not from a
// terminator.
std::wstring text(const zv::UniqueBstr& s) { return s ? std::wstring(s.get(), s.length()) : std::wstring(); }

}  // namespace

DomNode DomNode::copy() const {
    // The new DomNode takes over one reference, so the AddRef keeps this node's own reference
    // intact. A null node gives an empty DomNode.
    if (node_) node_->AddRef();
    return DomNode(node_.get());
}

std::wstring DomNode::localName() const {
    zv::UniqueBstr name;
    if (!node_ || FAILED(node_->get_baseName(name.receive()))) return {};
    return text(name);
}

std::wstring DomNode::prefix() const {
    zv::UniqueBstr p;
    if (!node_ || FAILED(node_->get_prefix(p.receive()))) return {};
    return text(p);
}

std::wstring DomNode::nameSpace() const {
    zv::UniqueBstr ns;
    if (!node_ || FAILED(node_->get_namespaceURI(ns.receive()))) return {};
    return text(ns);
}

bool DomNode::is(const wchar_t* ns, const wchar_t* name) const { return localName() == name && nameSpace() == ns; }

std::optional<std::wstring> DomNode::attribute(const wchar_t* name) const {
    zv::ComPtr<IXMLDOMElement> element;
    // Only elements answer getAttribute, so other node types give nullopt.
    if (!node_ || FAILED(node_->QueryInterface(IID_IXMLDOMElement, element.receiveVoid()))) return std::nullopt;
    const zv::UniqueBstr attrName = zv::makeBstr(name);
    zv::UniqueVariant value;
    // getAttribute returns S_FALSE for an absent attribute, hence the exact S_OK test. A value
    // that is not a string also counts as absent.
    if (element->getAttribute(attrName.get(), value.receive()) != S_OK || value.type() != VT_BSTR) {
        return std::nullopt;
    }
    const BSTR s = value.get().bstrVal;
    return s ? std::wstring(s, ::SysStringLen(s)) : std::wstring();
}

std::wstring DomNode::attributeOr(const wchar_t* name, const wchar_t* fallback) const {
    std::optional<std::wstring> value = attribute(name);
    return value ? *value : std::wstring(fallback);
}

std::optional<std::wstring> DomNode::attribute(const wchar_t* ns, const wchar_t* localName) const {
    zv::ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (!node_ || FAILED(node_->get_attributes(attributes.receive())) || !attributes) return std::nullopt;
    const zv::UniqueBstr name = zv::makeBstr(localName);
    const zv::UniqueBstr uri = zv::makeBstr(ns);
    zv::ComPtr<IXMLDOMNode> attr;
    // The lookup goes by namespace URI and local name, so any prefix bound to ns finds the
    // attribute.
    if (attributes->getQualifiedItem(name.get(), uri.get(), attr.receive()) != S_OK || !attr) return std::nullopt;
    zv::UniqueVariant value;
    if (FAILED(attr->get_nodeValue(value.receive())) || value.type() != VT_BSTR) return std::nullopt;
    const BSTR s = value.get().bstrVal;
    return s ? std::wstring(s, ::SysStringLen(s)) : std::wstring();
}

std::vector<DomNode> DomNode::childElements() const {
    std::vector<DomNode> out;
    if (!node_) return out;
    zv::ComPtr<IXMLDOMNode> child;
    node_->get_firstChild(child.receive());
    while (child) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        zv::ComPtr<IXMLDOMNode> next;
        // The next sibling is taken before child is released into out, because release leaves
        // child empty.
        child->get_nextSibling(next.receive());
        if (type == NODE_ELEMENT) out.emplace_back(child.release());
        child = std::move(next);
    }
    return out;
}

DomNode DomNode::child(const wchar_t* ns, const wchar_t* name) const {
    for (DomNode& c : childElements()) {
        // Moving out of the temporary vector hands over its reference without an extra AddRef.
        if (c.is(ns, name)) return std::move(c);
    }
    return DomNode();
}

std::optional<DomNode::QName> DomNode::resolveQName(const std::wstring& qname) const {
    const size_t colon = qname.find(L':');
    const std::wstring prefix = colon == std::wstring::npos ? std::wstring() : qname.substr(0, colon);
    const std::wstring local = colon == std::wstring::npos ? qname : qname.substr(colon + 1);
    // The xml prefix is bound by definition and never declared, so it is resolved without a walk.
    if (prefix == L"xml") return QName{L"http://www.w3.org/XML/1998/namespace", local};
    // For example, tns:Order makes the walk look for xmlns:tns, and a plain Order looks for xmlns.
    const std::wstring declaration = prefix.empty() ? std::wstring(L"xmlns") : L"xmlns:" + prefix;
    DomNode at = copy();
    // Ancestors only; a WSDL is not deep, and the document node ends the walk.
    for (int level = 0; at && level < 1000; ++level) {
        DOMNodeType type = NODE_INVALID;
        at.get()->get_nodeType(&type);
        if (type != NODE_ELEMENT) break;
        if (std::optional<std::wstring> ns = at.attribute(declaration.c_str())) return QName{*ns, local};
        // Some MSXML versions do not show a default namespace declaration as
        // an attribute; an unprefixed element's own namespace is the default
        // namespace in scope there.
        if (prefix.empty() && at.prefix().empty()) return QName{at.nameSpace(), local};
        zv::ComPtr<IXMLDOMNode> parent;
        at.get()->get_parentNode(parent.receive());
        at = DomNode(parent.release());
    }
    // When no declaration is found, an unprefixed name is in no namespace, while a prefixed one is
    // undeclared.
    if (prefix.empty()) return QName{std::wstring(), local};
    return std::nullopt;
}

}  // namespace zvsoap
