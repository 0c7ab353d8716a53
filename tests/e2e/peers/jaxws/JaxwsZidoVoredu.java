package zvpeer;

import javax.activation.DataHandler;
import javax.activation.FileDataSource;
import javax.jws.WebMethod;
import javax.jws.WebParam;
import javax.jws.WebResult;
import javax.jws.WebService;
import javax.jws.soap.SOAPBinding;
import javax.xml.bind.annotation.XmlMimeType;
import javax.xml.bind.annotation.XmlAccessType;
import javax.xml.bind.annotation.XmlAccessorType;
import javax.xml.bind.annotation.XmlInlineBinaryData;
import javax.xml.bind.annotation.XmlType;
import javax.xml.bind.annotation.XmlValue;
import javax.xml.ws.soap.MTOM;

/**
 * The ZidoVoredu operations as a JAX-WS RI endpoint: document/literal
 * wrapped, attachments as MTOM (xop:Include in the envelope, the bytes in a
 * MIME part) for a client that accepts XOP. GetInstallFile4's bytes are
 * inline base64, as the reference service sends them (InlineBytes).
 */
@WebService(serviceName = "ZidoVoredu", portName = "UpdateSoapPort", name = "UpdateSoapPortType",
            targetNamespace = "http://tempuri.org/ZidoVoredu/wsdl/")
@SOAPBinding(style = SOAPBinding.Style.DOCUMENT, use = SOAPBinding.Use.LITERAL,
             parameterStyle = SOAPBinding.ParameterStyle.WRAPPED)
@MTOM
public class JaxwsZidoVoredu {
    private final Content content = Content.fromProperty();

    /** A SOAP Fault with the reference service's faultstring. */
    public static final class Refused extends Exception {
        public Refused(String message) {
            super(message);
        }
    }

    private static Refused fault(Exception e) {
        return new Refused(e.getMessage());
    }

    private static DataHandler attachment(java.io.File file) {
        return new DataHandler(new FileDataSource(file) {
            @Override
            public String getContentType() {
                return "application/zip";
            }
        });
    }

    @WebMethod(operationName = "GetUpdateVersion")
    @WebResult(name = "Result")
    public String getUpdateVersion() throws Refused {
        Content.log("GetUpdateVersion");
        try {
            return content.version();
        } catch (Exception e) {
            throw fault(e);
        }
    }

    @WebMethod(operationName = "GetUpdateVersion2")
    @WebResult(name = "Result")
    public String getUpdateVersion2(@WebParam(name = "channel") int channel) throws Refused {
        Content.log("GetUpdateVersion2", "channel", channel);
        try {
            return content.version2(channel);
        } catch (Exception e) {
            throw fault(e);
        }
    }

    @WebMethod(operationName = "GetConfigXML")
    @WebResult(name = "Result")
    public String getConfigXML(@WebParam(name = "channel") int channel, @WebParam(name = "section") String section)
        throws Refused {
        Content.log("GetConfigXML", "channel", channel, "section", section);
        try {
            return content.config(channel, section);
        } catch (Exception e) {
            throw fault(e);
        }
    }

    @WebMethod(operationName = "GetInstallFile2")
    @WebResult(name = "Result")
    @XmlMimeType("application/octet-stream")
    public DataHandler getInstallFile2(@WebParam(name = "kind") int kind) throws Refused {
        Content.log("GetInstallFile2", "kind", kind);
        try {
            return attachment(content.install(kind));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    @WebMethod(operationName = "GetInstallFile3")
    @WebResult(name = "Result")
    @XmlMimeType("application/octet-stream")
    public DataHandler getInstallFile3(@WebParam(name = "kind") int kind,
                                       @WebParam(name = "packageName") String packageName) throws Refused {
        Content.log("GetInstallFile3", "kind", kind, "packageName", packageName);
        try {
            return attachment(content.pkg(packageName));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    /**
     * GetInstallFile4's bytes, kept inline under MTOM: the RI sends every
     * byte[] above its threshold as an XOP part, but JAXB writes a value marked
     * @XmlInlineBinaryData in place. The schema declares it as a complexType
     * with simple content extending xs:base64Binary.
     */
    @XmlType(name = "inlineBytes")
    @XmlAccessorType(XmlAccessType.FIELD)
    public static final class InlineBytes {
        @XmlValue
        @XmlInlineBinaryData
        public byte[] value;
    }

    @WebMethod(operationName = "GetInstallFile4")
    @WebResult(name = "Result")
    public InlineBytes getInstallFile4(@WebParam(name = "kind") int kind,
                                       @WebParam(name = "packageName") String packageName,
                                       @WebParam(name = "offset") int offset, @WebParam(name = "length") int length)
        throws Refused {
        Content.log("GetInstallFile4", "kind", kind, "packageName", packageName, "offset", offset, "length", length);
        try {
            InlineBytes bytes = new InlineBytes();
            bytes.value = content.range(packageName, offset, length);
            return bytes;
        } catch (Exception e) {
            throw fault(e);
        }
    }

    @WebMethod(operationName = "GetZVTLoaderFile")
    @WebResult(name = "Result")
    @XmlMimeType("application/octet-stream")
    public DataHandler getZVTLoaderFile(@WebParam(name = "kind") int kind) throws Refused {
        Content.log("GetZVTLoaderFile", "kind", kind);
        try {
            return attachment(content.loader(kind));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    @WebMethod(operationName = "GetZVTLoaderFileEx")
    @WebResult(name = "Result")
    @XmlMimeType("application/octet-stream")
    public DataHandler getZVTLoaderFileEx(@WebParam(name = "kind") int kind, @WebParam(name = "flavour") int flavour)
        throws Refused {
        Content.log("GetZVTLoaderFileEx", "kind", kind, "flavour", flavour);
        try {
            return attachment(content.loader(kind, flavour));
        } catch (Exception e) {
            throw fault(e);
        }
    }
}
