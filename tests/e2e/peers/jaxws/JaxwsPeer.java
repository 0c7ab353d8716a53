package zvpeer;

import com.sun.net.httpserver.HttpServer;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import javax.xml.ws.Endpoint;

/**
 * Publishes JaxwsZidoVoredu with the JAX-WS RI on the JDK's HTTP server, on
 * loopback:
 *
 *   JaxwsPeer --content DIR
 *
 * Prints "listening on PORT" once it accepts connections (the port is
 * chosen by the system); the endpoint is /ZidoVoredu, its WSDL is the RI's
 * own at ?wsdl (the schema at ?xsd=1). Stops on SIGTERM.
 */
public final class JaxwsPeer {
    public static void main(String[] args) throws Exception {
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (args[i].equals("--content")) System.setProperty("zvpeer.content", args[i + 1]);
            else throw new IllegalArgumentException(args[i]);
        }
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 50);
        Endpoint endpoint = Endpoint.create(new JaxwsZidoVoredu());
        endpoint.publish(server.createContext("/ZidoVoredu"));
        server.start();
        Content.println("listening on " + server.getAddress().getPort());
    }
}
