/*
 * Turns the bytes of a WSDL 1.1 file into a ServiceDescription for one service and port.
 * readWsdlFile reads the file, which may be at most 16 MiB, and returns a cached description when
 * the path, selection and bytes all match. Otherwise readWsdl parses the bytes with MSXML and
 * refuses any DTD. Definitions then indexes the messages, port types, bindings and services, and
 * Schemas indexes the inline XSD declarations. describe picks the service and its SOAP 1.1 HTTP
 * port, then turns each binding operation into an Operation. A problem confined to one operation
 * is thrown as Unsupported and recorded on that operation; problems with the document, service,
 * port or binding end the whole read through fail.
 */
#include "soapclient/wsdl/wsdl_reader.h"

#include "soapclient/wsdl/dom_node.h"
#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/com/guids.h"
#include "soapclient/wsdl/msxml_factory.h"
#include "soapclient/com/owners.h"
#include "soapclient/response/prolog_guard.h"
#include "soapclient/wsdl/xsd_types.h"

#include "common/bstr.h"
#include "common/variant.h"

#include <cstring>
#include <cwctype>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace zvsoap {
namespace {

constexpr wchar_t kWsdlNs[] = L"http://schemas.xmlsoap.org/wsdl/";
constexpr wchar_t kSoapBindingNs[] = L"http://schemas.xmlsoap.org/wsdl/soap/";
// Used only to word the error for a port whose binding is SOAP 1.2; such ports are never
// described.
constexpr wchar_t kSoap12BindingNs[] = L"http://schemas.xmlsoap.org/wsdl/soap12/";
constexpr wchar_t kMimeBindingNs[] = L"http://schemas.xmlsoap.org/wsdl/mime/";
constexpr wchar_t kDimeBindingNs[] = L"http://schemas.xmlsoap.org/ws/2002/04/dime/wsdl/";
// The soap:binding transport must equal this text exactly; any other spelling of the URI is
// refused.
constexpr wchar_t kHttpTransport[] = L"http://schemas.xmlsoap.org/soap/http";
// 16 MiB is 16,777,216 bytes; a file of exactly that size is still read, and one byte more is
// refused.
constexpr size_t kMaxWsdlBytes = 16u * 1024 * 1024;
// Each step of a chain adds one hop: an element ref, an element to its type, or a type to its base
// or inner type. Past 16 hops the operation becomes unsupported, so a cycle of restrictions ends
// instead of recursing forever.
constexpr int kMaxTypeHops = 16;

using QName = DomNode::QName;

// For example, {"urn:x", "Quote"} shows as "urn:x:Quote", and a QName with an empty namespace
// shows as just "Quote".
std::wstring display(const QName& q) { return q.nameSpace.empty() ? q.localName : q.nameSpace + L":" + q.localName; }

// ------------------------------------------------------------------ loading

std::vector<uint8_t> readFileBytes(const std::wstring& path) {
    // FILE_SHARE_WRITE lets the file be read while another process has it open for writing.
    UniqueFileHandle file = openFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file) {
        const DWORD error = ::GetLastError();
        // Errors that mean the path does not lead to a file are reported as not found. Any other
        // error, such as a denied access, is reported as unreadable with the Win32 code in the
        // text.
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:
            case ERROR_BAD_PATHNAME:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_NET_NAME: fail(ZVSOAP_E_WSDL_NOT_FOUND, L"The WSDL file does not exist: " + path);
            default:
                fail(ZVSOAP_E_WSDL_UNREADABLE,
                     L"The WSDL file cannot be opened (error " + std::to_wstring(error) + L"): " + path);
        }
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        fail(ZVSOAP_E_WSDL_UNREADABLE, L"The WSDL file cannot be read: " + path);
    }
    // The size is checked before the buffer is allocated, so an oversized file allocates nothing.
    if (static_cast<unsigned long long>(size.QuadPart) > kMaxWsdlBytes) {
        fail(ZVSOAP_E_WSDL_UNREADABLE, L"The WSDL file is larger than 16 MiB: " + path);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    // ReadFile may return fewer bytes than asked for, so the loop reads until the buffer is full.
    // A read of zero bytes means the file ended sooner than its size said, and resize then keeps
    // only the bytes actually read.
    while (done < bytes.size()) {
        DWORD got = 0;
        // The cast to DWORD cannot truncate, because the size is already known to be at most 16
        // MiB.
        if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
            fail(ZVSOAP_E_WSDL_UNREADABLE, L"The WSDL file cannot be read: " + path);
        }
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

zv::ComPtr<IXMLDOMDocument2> loadDocument(const std::vector<uint8_t>& bytes) {
    // PrologGuard looks at the raw bytes before MSXML sees them; the doctype check after loading
    // catches any declaration that the prolog scan did not.
    PrologGuard guard;
    if (guard.feed(bytes.data(), bytes.size()) == PrologGuard::Verdict::Dtd) {
        fail(ZVSOAP_E_WSDL_DTD, L"The WSDL file has a document type declaration; DTDs are refused.");
    }
    // White space is not kept, and elements nested deeper than 256 levels are refused.
    zv::ComPtr<IXMLDOMDocument2> doc = newSafeDomDocument(false, 256);

    // The bytes are handed over as a VT_UI1 array, so MSXML takes the encoding from the document's
    // own bytes.
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) throw std::bad_alloc();
    VARIANT source;
    source.vt = VT_ARRAY | VT_UI1;
    source.parray = array;
    // From here the array is freed on every exit, including the fail calls below.
    zv::UniqueVariant sourceOwner(source);  // owns the array from here
    // An empty file gives a zero-length array and copies nothing.
    if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = doc->load(sourceOwner.get(), &loaded);
    // A failed HRESULT and a load that returns false are both reported with MSXML's line and
    // reason, when MSXML gives them.
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
        fail(ZVSOAP_E_WSDL_NOT_WELL_FORMED, describeParseError(doc.get(), L"The WSDL file is not well-formed XML"));
    }
    zv::ComPtr<IXMLDOMDocumentType> doctype;
    if (SUCCEEDED(doc->get_doctype(doctype.receive())) && doctype) {
        fail(ZVSOAP_E_WSDL_DTD, L"The WSDL file has a document type declaration; DTDs are refused.");
    }
    return doc;
}

// ------------------------------------------------------------------ schemas

struct SchemaInfo {
    // One SchemaInfo exists per xsd:schema; its targetNamespace qualifies the top-level
    // declarations and any qualified local elements.
    std::wstring targetNamespace;
    // This is true only when elementFormDefault is exactly "qualified"; a missing or other value
    // means local elements are unqualified.
    bool qualifiedElements = false;
};

// A declaration node together with the schema it came from. The schema is needed to qualify local
// elements and is passed down through nested anonymous types.
struct SchemaItem {
    DomNode node;
    // This points into Schemas::infos_ and stays valid for as long as that Schemas object lives.
    const SchemaInfo* schema = nullptr;
};

// A type as far as the component cares: one of the simple kinds, or complex.
struct TypeRef {
    ValueType type = ValueType::Other;
    std::wstring typeName;
    IntegerRange range;
    bool complex = false;
    // This is meaningful only when complex is true; for the simple kinds it is left empty.
    SchemaItem complexType;  // the complexType node when complex
};

// An operation-level problem: the operation is kept but cannot be called.
struct Unsupported {
    std::wstring why;
};

// Copies the kind, name and integer range that xsdType gives for a built-in XSD local name;
// complex stays false.
TypeRef builtinType(const std::wstring& local) {
    const SimpleType simple = xsdType(local);
    TypeRef t;
    t.type = simple.type;
    t.typeName = simple.name;
    t.range = simple.range;
    return t;
}

// Indexes the named top-level element, complexType and simpleType declarations of every inline
// schema by QName. It resolves types down to the simple kinds the component converts, carrying a
// hop count through each step.
class Schemas {
public:
    void add(const DomNode& schema) {
        // Each SchemaInfo sits behind a unique_ptr, so its address stays fixed as the vector
        // grows; SchemaItem keeps a raw pointer to it.
        infos_.push_back(std::make_unique<SchemaInfo>());
        SchemaInfo& info = *infos_.back();
        info.targetNamespace = schema.attributeOr(L"targetNamespace", L"");
        info.qualifiedElements = schema.attributeOr(L"elementFormDefault", L"unqualified") == L"qualified";
        for (DomNode& item : schema.childElements()) {
            // Children outside the XSD namespace and unnamed items are skipped; xsd:import and
            // xsd:include are never followed.
            if (item.nameSpace() != kXsdNamespace) continue;
            const std::optional<std::wstring> name = item.attribute(L"name");
            if (!name) continue;
            const std::wstring kind = item.localName();
            std::map<QName, SchemaItem>* table = kind == L"element"       ? &elements_
                                                 : kind == L"complexType" ? &complexTypes_
                                                 : kind == L"simpleType"  ? &simpleTypes_
                                                                          : nullptr;
            // emplace keeps the first declaration of a QName, so a later duplicate, even one in
            // another schema with the same targetNamespace, is ignored. Kinds other than these
            // three, such as group or attribute, are not indexed.
            if (table) table->emplace(QName{info.targetNamespace, *name}, SchemaItem{std::move(item), &info});
        }
    }

    const SchemaItem* element(const QName& q) const { return find(elements_, q); }

    // Types are looked for in this order: built-in XSD namespaces, named simple types, then named
    // complex types. A name found nowhere makes the operation unsupported.
    TypeRef typeNamed(const QName& q, int hops) const {
        if (hops > kMaxTypeHops) throw Unsupported{L"type derivation too deep at " + display(q)};
        if (isBuiltinTypeNamespace(q.nameSpace)) return builtinType(q.localName);
        if (const SchemaItem* simple = find(simpleTypes_, q)) return simpleType(*simple, hops + 1);
        if (const SchemaItem* complex = find(complexTypes_, q)) {
            // The node is copied because complexType takes its item by value and moves the node
            // into the TypeRef, while the table entry must keep its own.
            TypeRef t = complexType(SchemaItem{complex->node.copy(), complex->schema}, hops + 1);
            // A complex type is named by its QName's local name. A simple-content type keeps its
            // base's name, for example "string", which is what goes into xsi:type.
            if (t.complex) t.typeName = q.localName;
            return t;
        }
        throw Unsupported{L"type " + display(q) + L" is not in the WSDL (imported schemas are not fetched)"};
    }

    // A complexType with simple content (an extension or restriction of a
    // simple type, typically adding attributes) is that simple type: its
    // attributes carry nothing the component hands over. Any other content
    // model is complex.
    TypeRef complexType(SchemaItem complex, int hops) const {
        if (hops > kMaxTypeHops) throw Unsupported{L"type derivation too deep"};
        // An extension is preferred over a restriction when a simpleContent has both.
        if (const DomNode content = complex.node.child(kXsdNamespace, L"simpleContent")) {
            DomNode derivation = content.child(kXsdNamespace, L"extension");
            if (!derivation) derivation = content.child(kXsdNamespace, L"restriction");
            if (derivation) {
                if (std::optional<std::wstring> base = derivation.attribute(L"base")) {
                    TypeRef t = typeNamed(qname(derivation, *base), hops + 1);
                    // When the base is itself complex, the type falls through and is treated as
                    // complex.
                    if (!t.complex) return t;
                }
            }
        }
        TypeRef t;
        t.complex = true;
        t.complexType = std::move(complex);
        return t;
    }

    TypeRef simpleType(const SchemaItem& simple, int hops) const {
        if (hops > kMaxTypeHops) throw Unsupported{L"type derivation too deep"};
        const DomNode restriction = simple.node.child(kXsdNamespace, L"restriction");
        // A list or a union has no restriction child, so its values are taken as text.
        if (!restriction) return builtinType(L"anySimpleType");  // list or union: text
        if (std::optional<std::wstring> base = restriction.attribute(L"base")) {
            return typeNamed(qname(restriction, *base), hops + 1);
        }
        // A restriction with no base attribute can only name its base through a nested anonymous
        // simpleType.
        const DomNode inner = restriction.child(kXsdNamespace, L"simpleType");
        if (inner) return simpleType(SchemaItem{inner.copy(), simple.schema}, hops + 1);
        return builtinType(L"anySimpleType");
    }

    // The type of an element declaration (top-level or local).
    TypeRef elementType(const SchemaItem& element, int hops) const {
        // The type is taken from the type attribute first, then from an anonymous simpleType, then
        // from an anonymous complexType. A declaration with none of these is anyType.
        if (std::optional<std::wstring> type = element.node.attribute(L"type")) {
            return typeNamed(qname(element.node, *type), hops + 1);
        }
        if (DomNode simple = element.node.child(kXsdNamespace, L"simpleType")) {
            return simpleType(SchemaItem{std::move(simple), element.schema}, hops + 1);
        }
        if (DomNode complex = element.node.child(kXsdNamespace, L"complexType")) {
            return complexType(SchemaItem{std::move(complex), element.schema}, hops + 1);
        }
        return builtinType(L"anyType");
    }

    // An element declaration as a parameter. `topLevel` elements are always
    // qualified; local ones follow form or elementFormDefault.
    Parameter elementParameter(const SchemaItem& element, bool topLevel, int hops) const {
        if (hops > kMaxTypeHops) throw Unsupported{L"element references too deep"};
        // The referenced declaration is top-level, so it is always qualified. Only that
        // declaration's name, nillable and type are read, not those of the referencing particle.
        if (std::optional<std::wstring> ref = element.node.attribute(L"ref")) {
            const QName target = qname(element.node, *ref);
            const SchemaItem* referenced = this->element(target);
            if (!referenced) throw Unsupported{L"element " + display(target) + L" is not in the WSDL"};
            return elementParameter(*referenced, true, hops + 1);
        }
        Parameter p;
        p.name = element.node.attributeOr(L"name", L"");
        const std::optional<std::wstring> form = element.node.attribute(L"form");
        // For example, a local element with no form attribute in a schema whose elementFormDefault
        // is unqualified gets an empty namespace. The same element with form="qualified" gets the
        // schema's targetNamespace.
        const bool qualified = topLevel || (form ? *form == L"qualified" : element.schema->qualifiedElements);
        if (qualified) p.nameSpace = element.schema->targetNamespace;
        const std::wstring nillable = element.node.attributeOr(L"nillable", L"false");
        // Only "true" or "1" make the element nillable; anything else, including a missing
        // attribute, means not nillable.
        p.nillable = nillable == L"true" || nillable == L"1";
        const TypeRef type = elementType(element, hops + 1);
        // An element can only be a parameter when its type maps to a simple kind; a complex type
        // makes the whole operation unsupported.
        if (type.complex) throw Unsupported{L"element " + p.name + L" has a complex type"};
        p.type = type.type;
        p.typeName = type.typeName;
        p.range = type.range;
        return p;
    }

    // The element children of a complex type that is a plain sequence (or all)
    // of elements; nullopt for any other content model.
    std::optional<std::vector<SchemaItem>> sequenceOf(const SchemaItem& complexType) const {
        std::vector<SchemaItem> out;
        // Several sequence or all children add their elements one after another. For example, a
        // sequence of a and b gives [a, b], while a choice anywhere gives nullopt.
        for (DomNode& part : complexType.node.childElements()) {
            if (part.nameSpace() != kXsdNamespace) continue;
            const std::wstring kind = part.localName();
            // Attributes are skipped: nothing the component sends or reads carries them.
            if (kind == L"attribute" || kind == L"attributeGroup" || kind == L"anyAttribute" || kind == L"annotation") {
                continue;
            }
            if (kind != L"sequence" && kind != L"all") return std::nullopt;
            for (DomNode& particle : part.childElements()) {
                if (particle.nameSpace() != kXsdNamespace || particle.localName() == L"annotation") continue;
                // Any nested particle other than an element, such as choice, any or an inner
                // sequence, makes the model not plain.
                if (particle.localName() != L"element") return std::nullopt;
                out.push_back(SchemaItem{std::move(particle), complexType.schema});
            }
        }
        return out;
    }

    // The prefix is resolved against the namespaces in scope at `at`. A failure goes through fail,
    // not Unsupported, so an undeclared prefix ends the whole read even inside an operation.
    static QName qname(const DomNode& at, const std::wstring& text) {
        std::optional<QName> q = at.resolveQName(text);
        if (!q) fail(ZVSOAP_E_WSDL_INVALID, L"The WSDL uses an undeclared prefix in " + text);
        return *q;
    }

private:
    static const SchemaItem* find(const std::map<QName, SchemaItem>& table, const QName& q) {
        auto it = table.find(q);
        return it == table.end() ? nullptr : &it->second;
    }

    std::vector<std::unique_ptr<SchemaInfo>> infos_;
    std::map<QName, SchemaItem> elements_;
    std::map<QName, SchemaItem> complexTypes_;
    std::map<QName, SchemaItem> simpleTypes_;
};

// ------------------------------------------------------------- definitions

struct Part {
    std::wstring name;
    std::optional<QName> element;
    std::optional<QName> type;
};

// With no soap:body, present stays false, use is literal, the namespace is empty and parts is
// absent, so every part of the message is kept.
struct SoapBody {
    bool present = false;
    Use use = Use::Literal;
    std::wstring nameSpace;
    std::optional<std::vector<std::wstring>> parts;  // the parts attribute
};

// Splits on any run of white space and drops empty pieces; for example, "  a \t b " gives ["a",
// "b"], and an empty or all-blank text gives no pieces.
std::vector<std::wstring> splitSpaces(const std::wstring& text) {
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && iswspace(text[i])) ++i;
        size_t j = i;
        while (j < text.size() && !iswspace(text[j])) ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// An absent attribute counts as false; only "true" or "1" count as true.
bool isTrue(const std::optional<std::wstring>& flag) { return flag && (*flag == L"true" || *flag == L"1"); }

// The namespaces of the binding extensions the component understands: SOAP
// 1.1, MIME (SwA and MTOM responses are read) and DIME (DIME responses are
// read; the component sends no attachments, so a DIME layout asked for a
// request changes nothing it writes).
bool understoodExtension(const std::wstring& ns) {
    // The WSDL namespace is included, so wsdl:input, wsdl:documentation and similar children are
    // never taken for extensions. The SOAP 1.2 namespace is not included.
    return ns == kWsdlNs || ns == kSoapBindingNs || ns == kMimeBindingNs || ns == kDimeBindingNs;
}

// The first child of `node` that is an extension element the component does
// not understand and that is marked wsdl:required="true"; empty when none.
// Unknown extensions not marked so are ignored, as WSDL 1.1 allows.
std::wstring unknownRequiredExtension(const DomNode& node) {
    // An empty node, such as a missing input, yields no extension.
    if (!node) return {};
    for (const DomNode& child : node.childElements()) {
        const std::wstring ns = child.nameSpace();
        if (understoodExtension(ns)) continue;
        // The required flag is an attribute in the WSDL namespace; the result names the element by
        // namespace and local name.
        if (isTrue(child.attribute(kWsdlNs, L"required"))) return display(QName{ns, child.localName()});
    }
    return {};
}

// The same for a binding operation: the operation element, its input,
// output and faults, and the parts of a mime:multipartRelated in them.
std::wstring unknownRequiredExtensionOfOperation(const DomNode& bindingOp) {
    std::wstring found = unknownRequiredExtension(bindingOp);
    // Only children in the WSDL namespace, that is input, output and fault, are searched; the
    // first extension found ends the search.
    for (const DomNode& direction : bindingOp.childElements()) {
        if (!found.empty()) break;
        if (direction.nameSpace() != kWsdlNs) continue;
        found = unknownRequiredExtension(direction);
        if (const DomNode related = direction.child(kMimeBindingNs, L"multipartRelated")) {
            for (const DomNode& mimePart : related.childElements()) {
                if (found.empty()) found = unknownRequiredExtension(mimePart);
            }
        }
    }
    return found;
}

// Indexes the top-level WSDL children of wsdl:definitions and builds the ServiceDescription from
// them in describe. Schemas come from wsdl:types, and the other definitions are kept as nodes,
// looked up by name.
class Definitions {
public:
    explicit Definitions(DomNode root) : root_(std::move(root)) {
        targetNamespace_ = root_.attributeOr(L"targetNamespace", L"");
        for (DomNode& child : root_.childElements()) {
            // Children outside the WSDL namespace are ignored, and wsdl:import is never fetched.
            if (child.nameSpace() != kWsdlNs) continue;
            const std::wstring kind = child.localName();
            if (kind == L"types") {
                for (DomNode& schema : child.childElements()) {
                    if (schema.is(kXsdNamespace, L"schema")) schemas_.add(schema);
                }
                continue;
            }
            // Definitions are keyed by local name only; lookup checks the namespace against
            // targetNamespace_. For duplicates, the first definition is kept.
            const std::wstring name = child.attributeOr(L"name", L"");
            if (kind == L"message") {
                messages_.emplace(name, std::move(child));
            } else if (kind == L"portType") {
                portTypes_.emplace(name, std::move(child));
            } else if (kind == L"binding") {
                bindings_.emplace(name, std::move(child));
            } else if (kind == L"service") {
                // Services are kept in document order; with no service name given, findService
                // needs exactly one.
                services_.push_back(std::move(child));
            }
        }
    }

    const std::wstring& targetNamespace() const { return targetNamespace_; }

    // Finds the service and port, requires a non-empty soap:address and HTTP transport, and
    // refuses a port or binding that requires an unknown extension. It then describes each binding
    // operation against the port type.
    ServiceDescription describe(const WsdlSelection& selection) const {
        const DomNode& service = findService(selection.service);
        ServiceDescription out;
        out.targetNamespace = targetNamespace_;
        const DomNode* binding = nullptr;
        DomNode port = findPort(service, selection.port, binding);
        // Only a soap:address in the SOAP 1.1 namespace counts as the endpoint.
        const DomNode address = port.child(kSoapBindingNs, L"address");
        const std::optional<std::wstring> location = address ? address.attribute(L"location") : std::nullopt;
        if (!location || location->empty()) {
            fail(ZVSOAP_E_UNSUPPORTED_BINDING, L"The port has no soap:address.");
        }
        out.endpointUrl = *location;
        // findPort always sets binding before it returns, so binding is never null here.
        for (const DomNode* holder : std::initializer_list<const DomNode*>{&port, binding}) {
            const std::wstring required = unknownRequiredExtension(*holder);
            if (!required.empty()) {
                fail(ZVSOAP_E_UNSUPPORTED_BINDING, L"The port requires the WSDL extension " + required +
                                                       L", which the component does not understand.");
            }
        }
        // findPort has already made sure that this soap:binding exists.
        const DomNode soapBinding = binding->child(kSoapBindingNs, L"binding");
        const std::wstring transport = soapBinding.attributeOr(L"transport", L"");
        if (transport != kHttpTransport) {
            fail(ZVSOAP_E_UNSUPPORTED_BINDING, L"The binding's transport is not HTTP: " + transport);
        }
        // A soap:binding without a style attribute makes the operations document style, unless an
        // operation says otherwise.
        const Style defaultStyle = styleOf(soapBinding, Style::Document);
        const DomNode& portType = lookup(portTypes_, binding->attributeOr(L"type", L""), *binding, L"port type");
        // The port type's operations by name, read once: looking each binding
        // operation up by walking the port type again would grow with the
        // square of the operations.
        std::map<std::wstring, DomNode> abstractOps;
        for (DomNode& candidate : portType.childElements()) {
            if (!candidate.is(kWsdlNs, L"operation")) continue;
            std::wstring name = candidate.attributeOr(L"name", L"");
            abstractOps.emplace(std::move(name), std::move(candidate));  // the first of a name wins
        }
        for (DomNode& op : binding->childElements()) {
            if (!op.is(kWsdlNs, L"operation")) continue;
            Operation operation = describeOperation(op, abstractOps, defaultStyle);
            // Names are compared without regard to case, so after "GetQuote", a later "getquote"
            // or a second "GetQuote" overload is dropped.
            if (out.find(operation.name) == std::wstring::npos) out.operations.push_back(std::move(operation));
        }
        return out;
    }

private:
    // An empty node gives the fallback. An unknown style fails the whole read, even when it
    // appears on only one operation.
    static Style styleOf(const DomNode& node, Style fallback) {
        const std::optional<std::wstring> style = node ? node.attribute(L"style") : std::nullopt;
        if (!style) return fallback;
        if (*style == L"rpc") return Style::Rpc;
        if (*style == L"document") return Style::Document;
        fail(ZVSOAP_E_UNSUPPORTED_BINDING, L"Unknown SOAP style: " + *style);
    }

    // The name must match exactly, with case; of two services with the same name, the first is
    // used.
    const DomNode& findService(const std::wstring& name) const {
        if (name.empty()) {
            if (services_.size() == 1) return services_.front();
            fail(ZVSOAP_E_SERVICE_NOT_FOUND, L"No service name was given and the WSDL does not have exactly one.");
        }
        for (const DomNode& s : services_) {
            if (s.attributeOr(L"name", L"") == name) return s;
        }
        fail(ZVSOAP_E_SERVICE_NOT_FOUND, L"The WSDL has no service named " + name);
    }

    // With a name, the first port of that name is used, and its binding must be SOAP 1.1. Without
    // a name, the first port whose binding has a SOAP 1.1 soap:binding is used, and other ports
    // are skipped.
    DomNode findPort(const DomNode& service, const std::wstring& name, const DomNode*& binding) const {
        bool sawNamed = false;
        for (DomNode& port : service.childElements()) {
            if (!port.is(kWsdlNs, L"port")) continue;
            if (!name.empty() && port.attributeOr(L"name", L"") != name) continue;
            sawNamed = true;
            // The binding is looked up before its kind is checked, so a port whose binding is not
            // in this targetNamespace fails the read even while searching for the first SOAP port.
            const DomNode& b = lookup(bindings_, port.attributeOr(L"binding", L""), port, L"binding");
            if (!b.child(kSoapBindingNs, L"binding")) {
                if (name.empty()) continue;  // looking for the first SOAP 1.1 port
                const bool soap12 = static_cast<bool>(b.child(kSoap12BindingNs, L"binding"));
                fail(ZVSOAP_E_UNSUPPORTED_BINDING, soap12
                                                       ? L"The port's binding is SOAP 1.2; only SOAP 1.1 is supported."
                                                       : L"The port's binding is not a SOAP binding.");
            }
            binding = &b;
            return std::move(port);
        }
        // Without a name, sawNamed is set for any port at all. So UNSUPPORTED_BINDING means ports
        // exist but none is SOAP 1.1, and PORT_NOT_FOUND means the service has no wsdl:port.
        if (name.empty()) {
            fail(sawNamed ? ZVSOAP_E_UNSUPPORTED_BINDING : ZVSOAP_E_PORT_NOT_FOUND,
                 L"The service has no port with a SOAP 1.1 binding.");
        }
        fail(ZVSOAP_E_PORT_NOT_FOUND, L"The service has no port named " + name);
    }

    // A wsdl: definition named by a QName attribute value.
    const DomNode& lookup(const std::map<std::wstring, DomNode>& table, const std::wstring& qnameText,
                          const DomNode& at, const wchar_t* what) const {
        // The QName's namespace must equal the definitions' targetNamespace, and its local name
        // must be in the table; either miss fails the whole read.
        const QName q = Schemas::qname(at, qnameText);
        auto it = table.find(q.localName);
        if (q.nameSpace != targetNamespace_ || it == table.end()) {
            fail(ZVSOAP_E_WSDL_INVALID,
                 std::wstring(L"The WSDL has no ") + what + L" " + display(q) + L" (imports are not fetched).");
        }
        return it->second;
    }

    // An undeclared prefix in an element or type attribute fails the whole read through qname.
    std::vector<Part> partsOf(const DomNode& message) const {
        std::vector<Part> parts;
        for (const DomNode& p : message.childElements()) {
            if (!p.is(kWsdlNs, L"part")) continue;
            Part part;
            part.name = p.attributeOr(L"name", L"");
            if (std::optional<std::wstring> e = p.attribute(L"element")) part.element = Schemas::qname(p, *e);
            if (std::optional<std::wstring> t = p.attribute(L"type")) part.type = Schemas::qname(p, *t);
            parts.push_back(std::move(part));
        }
        return parts;
    }

    // soap:body of a binding input or output, directly or inside
    // mime:multipartRelated / mime:part.
    static SoapBody soapBodyOf(const DomNode& direction) {
        // Without a direct soap:body, the first mime:part of a mime:multipartRelated that holds
        // one is used.
        SoapBody body;
        DomNode node = direction.child(kSoapBindingNs, L"body");
        if (!node) {
            if (DomNode related = direction.child(kMimeBindingNs, L"multipartRelated")) {
                for (DomNode& mimePart : related.childElements()) {
                    node = mimePart.child(kSoapBindingNs, L"body");
                    if (node) break;
                }
            }
        }
        if (!node) return body;
        body.present = true;
        const std::wstring use = node.attributeOr(L"use", L"literal");
        // A use other than literal or encoded makes the operation unsupported; a missing use
        // counts as literal.
        if (use == L"encoded") {
            body.use = Use::Encoded;
        } else if (use != L"literal") {
            throw Unsupported{L"soap:body use " + use};
        }
        body.nameSpace = node.attributeOr(L"namespace", L"");
        if (std::optional<std::wstring> parts = node.attribute(L"parts")) body.parts = splitSpaces(*parts);
        return body;
    }

    // A parts attribute picks parts by name and in its own order. For example, parts="b a" over a
    // message with a, b and c gives [b, a]; names not in the message are dropped, and an empty
    // attribute keeps no parts.
    static std::vector<Part> bodyParts(std::vector<Part> parts, const SoapBody& body) {
        if (!body.parts) return parts;
        std::vector<Part> out;
        for (const std::wstring& name : *body.parts) {
            for (Part& p : parts) {
                if (p.name == name) out.push_back(p);
            }
        }
        return out;
    }

    // The part name becomes an unqualified accessor, and the type attribute wins over element when
    // both are present.
    Parameter partParameter(const Part& part) const {
        Parameter p;
        p.name = part.name;
        TypeRef type;
        if (part.type) {
            type = schemas_.typeNamed(*part.type, 0);
        } else if (part.element) {
            const SchemaItem* element = schemas_.element(*part.element);
            if (!element) throw Unsupported{L"element " + display(*part.element) + L" is not in the WSDL"};
            type = schemas_.elementType(*element, 0);
        } else {
            throw Unsupported{L"part " + part.name + L" has neither type nor element"};
        }
        if (type.complex) throw Unsupported{L"part " + part.name + L" has a complex type"};
        p.type = type.type;
        p.typeName = type.typeName;
        p.range = type.range;
        // A part is always treated as nillable, whatever its declaration says.
        p.nillable = true;
        return p;
    }

    // document style: one part whose element is a sequence of simple elements
    // is a wrapper; otherwise each part is a body element of its own.
    struct DocumentShape {
        bool wrapped = false;
        std::wstring wrapperName;
        std::wstring wrapperNamespace;
        std::vector<Parameter> parameters;
    };

    // `result`: the output's shape, where only the first parameter counts and
    // one whose type cannot be mapped is left for the response to decide.
    DocumentShape documentShape(const std::vector<Part>& parts, bool result = false) const {
        // The parts are wrapped only when there is exactly one part, it names an element, and that
        // element's type is complex. A complex type whose content is not a plain sequence then
        // makes the operation unsupported; with any other case, each part becomes a parameter of
        // its own.
        DocumentShape shape;
        if (parts.size() == 1 && parts[0].element) {
            const SchemaItem* element = schemas_.element(*parts[0].element);
            if (!element) throw Unsupported{L"element " + display(*parts[0].element) + L" is not in the WSDL"};
            const TypeRef type = schemas_.elementType(*element, 0);
            if (type.complex) {
                const std::optional<std::vector<SchemaItem>> children = schemas_.sequenceOf(type.complexType);
                if (!children)
                    throw Unsupported{L"element " + parts[0].element->localName + L" is not a plain sequence"};
                shape.wrapped = true;
                shape.wrapperName = parts[0].element->localName;
                shape.wrapperNamespace = parts[0].element->nameSpace;
                for (const SchemaItem& child : *children) {
                    if (!result) {
                        shape.parameters.push_back(schemas_.elementParameter(child, false, 0));
                        continue;
                    }
                    // Only the first child of the response wrapper is described, and a child whose
                    // type cannot be mapped becomes an undeclared result instead of failing.
                    shape.parameters.push_back(resultOr(child.node.attributeOr(L"name", L""),
                                                        [&] { return schemas_.elementParameter(child, false, 0); }));
                    break;
                }
                return shape;
            }
        }
        // This is the bare form: top-level elements are qualified with their schema's namespace,
        // and type parts become unqualified accessors.
        for (const Part& part : parts) {
            if (part.element) {
                const SchemaItem* element = schemas_.element(*part.element);
                if (!element) throw Unsupported{L"element " + display(*part.element) + L" is not in the WSDL"};
                if (!result) {
                    shape.parameters.push_back(schemas_.elementParameter(*element, true, 0));
                } else {
                    Parameter p =
                        resultOr(part.element->localName, [&] { return schemas_.elementParameter(*element, true, 0); });
                    // The namespace is taken from the part's QName after resultOr, so even an
                    // undeclared result carries its element's namespace.
                    p.nameSpace = part.element->nameSpace;
                    shape.parameters.push_back(std::move(p));
                }
            } else {
                shape.parameters.push_back(result ? resultOr(part.name, [&] { return partParameter(part); })
                                                  : partParameter(part));
            }
            // In result mode only the first part is used.
            if (result) break;
        }
        return shape;
    }

    // The result as declared when the component can map its type; otherwise
    // a result of no declared kind, which the response decides (an href or
    // xop:Include, its xsi:type, or else its text). A declared type alone
    // never makes an operation uncallable.
    template <class Describe>
    static Parameter resultOr(const std::wstring& name, Describe&& describe) {
        // Only Unsupported is turned into an undeclared result; errors raised through fail still
        // end the whole read.
        try {
            return describe();
        } catch (const Unsupported&) {
            return undeclaredResult(name);
        }
    }

    // Kind Other with an empty typeName and namespace, nillable, so the response alone decides how
    // its value is read.
    static Parameter undeclaredResult(const std::wstring& name) {
        Parameter p;
        p.name = name;
        p.type = ValueType::Other;
        p.nillable = true;
        return p;
    }

    // `abstractOps`: the port type's operations by name.
    Operation describeOperation(const DomNode& bindingOp, const std::map<std::wstring, DomNode>& abstractOps,
                                Style defaultStyle) const {
        // The SOAP action and style come from soap:operation, with the binding's style as the
        // default. The port type operation supplies the messages, and the binding's input and
        // output bodies pick and shape their parts.
        Operation op;
        op.name = bindingOp.attributeOr(L"name", L"");
        const DomNode soapOp = bindingOp.child(kSoapBindingNs, L"operation");
        op.soapAction = soapOp ? soapOp.attributeOr(L"soapAction", L"") : std::wstring();
        op.style = styleOf(soapOp, defaultStyle);

        const auto found = abstractOps.find(op.name);
        // The binding operation is matched to the port type by exact name; a missing match fails
        // the whole read.
        if (found == abstractOps.end()) fail(ZVSOAP_E_WSDL_INVALID, L"The port type has no operation " + op.name);
        const DomNode& abstractOp = found->second;
        const DomNode abstractIn = abstractOp.child(kWsdlNs, L"input");
        const DomNode abstractOut = abstractOp.child(kWsdlNs, L"output");
        std::vector<Part> inParts;
        std::vector<Part> outParts;
        // Messages are resolved outside the try, so a missing message fails the whole read rather
        // than one operation.
        if (abstractIn)
            inParts = partsOf(lookup(messages_, abstractIn.attributeOr(L"message", L""), abstractIn, L"message"));
        if (abstractOut) {
            outParts = partsOf(lookup(messages_, abstractOut.attributeOr(L"message", L""), abstractOut, L"message"));
        }
        // parameterOrder is used only for rpc operations.
        const std::optional<std::wstring> order = abstractOp.attribute(L"parameterOrder");

        try {
            const std::wstring required = unknownRequiredExtensionOfOperation(bindingOp);
            if (!required.empty()) {
                throw Unsupported{L"it requires the WSDL extension " + required +
                                  L", which the component does not understand"};
            }
            const SoapBody inBody = soapBodyOf(bindingOp.child(kWsdlNs, L"input"));
            const SoapBody outBody = soapBodyOf(bindingOp.child(kWsdlNs, L"output"));
            // use is taken from the input body alone; the output body's use is not stored.
            op.use = inBody.use;
            inParts = bodyParts(std::move(inParts), inBody);
            outParts = bodyParts(std::move(outParts), outBody);
            if (op.style == Style::Rpc) {
                describeRpc(op, inBody, inParts, outParts, order);
            } else {
                describeDocument(op, inParts, outParts);
            }
        } catch (const Unsupported& u) {
            op.inputs.clear();
            op.hasOutput = false;
            op.unsupported = L"Operation " + op.name + L" is not supported: " + u.why + L".";
        }
        return op;
    }

    void describeRpc(Operation& op, const SoapBody& inBody, std::vector<Part> inParts,
                     const std::vector<Part>& outParts, const std::optional<std::wstring>& order) const {
        // The rpc request is always wrapped in an element named after the operation.
        op.wrapped = true;
        op.requestName = op.name;
        // An empty or missing soap:body namespace falls back to the definitions' targetNamespace.
        op.requestNamespace = inBody.nameSpace.empty() ? targetNamespace_ : inBody.nameSpace;
        std::vector<std::wstring> listed;
        // Listed parts come first in list order, then unlisted parts in message order. For
        // example, parameterOrder="b a" over parts a, b and c gives b, a, c; listed names that are
        // not parts are dropped.
        if (order) {
            listed = splitSpaces(*order);
            std::vector<Part> ordered;
            for (const std::wstring& name : listed) {
                for (const Part& p : inParts) {
                    if (p.name == name) ordered.push_back(p);
                }
            }
            for (const Part& p : inParts) {
                bool inList = false;
                for (const std::wstring& name : listed) inList = inList || name == p.name;
                if (!inList) ordered.push_back(p);
            }
            inParts = std::move(ordered);
        }
        // One input part of complex type makes the whole operation unsupported.
        for (const Part& p : inParts) op.inputs.push_back(partParameter(p));
        // The return value: the first output part that parameterOrder omits.
        const Part* result = nullptr;
        for (const Part& p : outParts) {
            bool inList = false;
            for (const std::wstring& name : listed) inList = inList || name == p.name;
            if (!inList) {
                result = &p;
                break;
            }
        }
        // When every output part is listed, the first one is taken as the result.
        if (!result && !outParts.empty()) result = &outParts.front();
        // rpc results are always read from inside the response wrapper, even when there are no
        // output parts.
        op.outputWrapped = true;
        if (result) {
            op.hasOutput = true;
            op.output = resultOr(result->name, [&] { return partParameter(*result); });
        }
    }

    void describeDocument(Operation& op, const std::vector<Part>& inParts, const std::vector<Part>& outParts) const {
        // An input that cannot be described is left to propagate, so describeOperation marks the
        // whole operation unsupported.
        DocumentShape in = documentShape(inParts);
        op.wrapped = in.wrapped;
        op.requestName = in.wrapperName;
        op.requestNamespace = in.wrapperNamespace;
        op.inputs = std::move(in.parameters);
        try {
            DocumentShape out = documentShape(outParts, true);
            op.outputWrapped = out.wrapped;
            // A wrapped response whose sequence has no elements gives no parameters, so the
            // operation has no output.
            if (!out.parameters.empty()) {
                op.hasOutput = true;
                op.output = out.parameters.front();
            }
        } catch (const Unsupported&) {
            // The response element itself is not described here (an imported
            // schema, or a content model other than a sequence): its shape is
            // taken to mirror the request's, and its result's kind is decided
            // by what arrives.
            op.outputWrapped = op.wrapped;
            // The fallback always reports an output, even when the message declares none.
            op.hasOutput = true;
            op.output = undeclaredResult(L"");
        }
    }

    DomNode root_;
    std::wstring targetNamespace_;
    Schemas schemas_;
    std::map<std::wstring, DomNode> messages_;
    std::map<std::wstring, DomNode> portTypes_;
    std::map<std::wstring, DomNode> bindings_;
    std::vector<DomNode> services_;
};

}  // namespace

// The steps run in order: parse, check for a wsdl:definitions root, compare namespaces, then
// describe. Any failure ends through fail, and nothing is cached here.
ServiceDescription readWsdl(const std::vector<uint8_t>& bytes, const WsdlSelection& selection) {
    zv::ComPtr<IXMLDOMDocument2> doc = loadDocument(bytes);
    zv::ComPtr<IXMLDOMElement> rootElement;
    if (FAILED(doc->get_documentElement(rootElement.receive())) || !rootElement) {
        fail(ZVSOAP_E_WSDL_INVALID, L"The WSDL file has no root element.");
    }
    zv::ComPtr<IXMLDOMNode> rootNode;
    rootElement->QueryInterface(IID_IXMLDOMNode, rootNode.receiveVoid());
    DomNode root(rootNode.release());
    if (!root.is(kWsdlNs, L"definitions")) {
        fail(ZVSOAP_E_WSDL_INVALID, L"The file is not a WSDL 1.1 description (no wsdl:definitions root).");
    }
    const Definitions definitions(std::move(root));
    // An empty namespace in the selection skips this check; otherwise it must equal
    // targetNamespace exactly.
    if (!selection.nameSpace.empty() && selection.nameSpace != definitions.targetNamespace()) {
        fail(ZVSOAP_E_NAMESPACE_MISMATCH, L"The namespace " + selection.nameSpace +
                                              L" differs from the WSDL's targetNamespace " +
                                              definitions.targetNamespace());
    }
    return definitions.describe(selection);
}

namespace {

// The last few descriptions read, by file path, contents and selection. A
// host makes a new client for every call, and the file is read each time
// anyway; only when its bytes are the same is MSXML's parse skipped. The
// description is shared, not copied: it is never changed once read.
struct CachedDescription {
    std::wstring path;
    WsdlSelection selection;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const ServiceDescription> description;
};

// New entries go to the front, and past four the oldest is dropped. A hit does not move its entry,
// so entries leave in the order they were added.
constexpr size_t kCachedDescriptions = 4;
// Guards g_cache; it is held only to search or insert, never while a file is read or parsed.
std::mutex g_cacheMutex;
std::deque<CachedDescription> g_cache;

bool sameSelection(const WsdlSelection& a, const WsdlSelection& b) {
    // Each field must match exactly; an empty service name and the same name spelled out count as
    // different selections.
    return a.service == b.service && a.port == b.port && a.nameSpace == b.nameSpace;
}

}  // namespace

// The returned description may be shared with other callers and with the cache, so it is const.
std::shared_ptr<const ServiceDescription> readWsdlFile(const std::wstring& path, const WsdlSelection& selection) {
    // The file is read on every call, outside the lock, because its bytes are part of the cache
    // key.
    std::vector<uint8_t> bytes = readFileBytes(path);
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        for (const CachedDescription& c : g_cache) {
            // The whole contents are compared, so any change to the file parses it again.
            if (c.path == path && sameSelection(c.selection, selection) && c.bytes == bytes) return c.description;
        }
    }
    // Parsing runs outside the lock. Two threads that miss the same key both parse and both
    // insert, and later lookups find the newer entry first.
    auto description = std::make_shared<const ServiceDescription>(readWsdl(bytes, selection));
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // The bytes are moved into the entry, since they are not needed after parsing.
    g_cache.push_front(CachedDescription{path, selection, std::move(bytes), description});
    if (g_cache.size() > kCachedDescriptions) g_cache.pop_back();
    return description;
}

size_t ServiceDescription::find(const std::wstring& name) const {
    for (size_t i = 0; i < operations.size(); ++i) {
        const std::wstring& candidate = operations[i].name;
        // Matches without regard to case, using ordinal comparison, so "GetQuote" finds
        // "getquote". The index of the first match is returned.
        if (::CompareStringOrdinal(candidate.c_str(), static_cast<int>(candidate.size()), name.c_str(),
                                   static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            return i;
        }
    }
    return std::wstring::npos;
}

}  // namespace zvsoap
