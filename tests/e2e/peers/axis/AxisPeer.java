package zvpeer;

import java.io.ByteArrayInputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import org.apache.axis.AxisFault;
import org.apache.axis.Message;
import org.apache.axis.MessageContext;
import org.apache.axis.attachments.Attachments;
import org.apache.axis.configuration.FileProvider;
import org.apache.axis.handlers.BasicHandler;
import org.apache.axis.transport.http.SimpleAxisServer;

/**
 * Serves AxisZidoVoredu with Axis 1.4's SimpleAxisServer on loopback:
 *
 *   AxisPeer --content DIR --attachments mime|dime
 *
 * Prints "listening on PORT" once it accepts connections (the port is
 * chosen by the system); the service is /axis/services/ZidoVoredu, its WSDL
 * is Axis's own at ?wsdl. Stops on SIGTERM.
 */
public final class AxisPeer {
    /** The response flow's switch of the attachment format (Axis sends MIME unless told). */
    public static final class AttachmentFormat extends BasicHandler {
        @Override
        public void invoke(MessageContext context) throws AxisFault {
            Message response = context.getResponseMessage();
            if (response == null || response.getAttachmentsImpl() == null) return;
            boolean dime = "dime".equals(System.getProperty("zvpeer.attachments"));
            response.getAttachmentsImpl().setSendType(dime ? Attachments.SEND_TYPE_DIME : Attachments.SEND_TYPE_MIME);
        }
    }

    private static final String CONFIG =
        "<deployment xmlns='http://xml.apache.org/axis/wsdd/'"
        + " xmlns:java='http://xml.apache.org/axis/wsdd/providers/java'>"
        + "<globalConfiguration>"
        + "<parameter name='sendMultiRefs' value='true'/>"
        + "<parameter name='sendXsiTypes' value='true'/>"
        + "<parameter name='sendXMLDeclaration' value='true'/>"
        + "<parameter name='attachments.implementation' value='org.apache.axis.attachments.AttachmentsImpl'/>"
        + "</globalConfiguration>"
        + "<handler name='URLMapper' type='java:org.apache.axis.handlers.http.URLMapper'/>"
        + "<service name='ZidoVoredu' provider='java:RPC' style='rpc' use='encoded'>"
        + "<parameter name='className' value='zvpeer.AxisZidoVoredu'/>"
        + "<parameter name='allowedMethods' value='*'/>"
        + "<parameter name='scope' value='Application'/>"
        + "<parameter name='wsdlTargetNamespace' value='http://tempuri.org/ZidoVoredu/wsdl/'/>"
        + "<parameter name='wsdlServiceElement' value='ZidoVoredu'/>"
        + "<parameter name='wsdlServicePort' value='UpdateSoapPort'/>"
        + "<namespace>http://tempuri.org/ZidoVoredu/wsdl/</namespace>"
        + "<namespace>http://tempuri.org/ZidoVoredu/message/</namespace>"
        + "<typeMapping qname='soapenc:string' xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/'"
        + " type='java:zvpeer.AxisZidoVoredu$Text'"
        + " serializer='org.apache.axis.encoding.ser.SimpleSerializerFactory'"
        + " deserializer='org.apache.axis.encoding.ser.SimpleDeserializerFactory'"
        + " encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'/>"
        + "<responseFlow><handler type='java:zvpeer.AxisPeer$AttachmentFormat'/></responseFlow>"
        + "</service>"
        + "<transport name='http'><requestFlow><handler type='URLMapper'/></requestFlow></transport>"
        + "</deployment>";

    public static void main(String[] args) throws Exception {
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (args[i].equals("--content")) System.setProperty("zvpeer.content", args[i + 1]);
            else if (args[i].equals("--attachments")) System.setProperty("zvpeer.attachments", args[i + 1]);
            else throw new IllegalArgumentException(args[i]);
        }
        SimpleAxisServer server = new SimpleAxisServer();
        server.setMyConfig(new FileProvider(new ByteArrayInputStream(CONFIG.getBytes(StandardCharsets.UTF_8))));
        ServerSocket socket = new ServerSocket(0, 50, InetAddress.getLoopbackAddress());
        server.setServerSocket(socket);
        server.start(false);
        Content.println("listening on " + socket.getLocalPort());
    }
}
