package zvpeer;

import java.rmi.RemoteException;
import javax.activation.DataHandler;
import javax.activation.FileDataSource;

/**
 * The ZidoVoredu operations as an Axis 1.4 rpc/encoded service: plain Java
 * methods whose names are the operation names. Attachments are returned as
 * DataHandler (Axis sends them as MIME or DIME parts), GetInstallFile4's
 * bytes as byte[] (base64 in the envelope).
 */
public class AxisZidoVoredu {
    private final Content content = Content.fromProperty();

    private static RemoteException fault(Exception e) {
        return new RemoteException(e.getMessage());
    }

    private static DataHandler attachment(java.io.File file) {
        FileDataSource source = new FileDataSource(file) {
            @Override
            public String getContentType() {
                return "application/zip";
            }
        };
        return new DataHandler(source);
    }

    /**
     * A text result. Mapped to soapenc:string with Axis's simple serializer
     * (AxisPeer's type mapping), it is not one of the values Axis writes in
     * place, so Axis sends it as a multi-reference value: the result element
     * holds href="#id0" and the text is in a multiRef element of the Body.
     */
    public static final class Text {
        private final String value;

        public Text(String value) {
            this.value = value;
        }

        @Override
        public String toString() {
            return value;
        }
    }

    public Text GetUpdateVersion() throws RemoteException {
        Content.log("GetUpdateVersion");
        try {
            return new Text(content.version());
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public Text GetUpdateVersion2(int channel) throws RemoteException {
        Content.log("GetUpdateVersion2", "channel", channel);
        try {
            return new Text(content.version2(channel));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public Text GetConfigXML(int channel, String section) throws RemoteException {
        Content.log("GetConfigXML", "channel", channel, "section", section);
        try {
            return new Text(content.config(channel, section));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public DataHandler GetInstallFile2(int kind) throws RemoteException {
        Content.log("GetInstallFile2", "kind", kind);
        try {
            return attachment(content.install(kind));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public DataHandler GetInstallFile3(int kind, String packageName) throws RemoteException {
        Content.log("GetInstallFile3", "kind", kind, "packageName", packageName);
        try {
            return attachment(content.pkg(packageName));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public byte[] GetInstallFile4(int kind, String packageName, int offset, int length) throws RemoteException {
        Content.log("GetInstallFile4", "kind", kind, "packageName", packageName, "offset", offset, "length", length);
        try {
            return content.range(packageName, offset, length);
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public DataHandler GetZVTLoaderFile(int kind) throws RemoteException {
        Content.log("GetZVTLoaderFile", "kind", kind);
        try {
            return attachment(content.loader(kind));
        } catch (Exception e) {
            throw fault(e);
        }
    }

    public DataHandler GetZVTLoaderFileEx(int kind, int flavour) throws RemoteException {
        Content.log("GetZVTLoaderFileEx", "kind", kind, "flavour", flavour);
        try {
            return attachment(content.loader(kind, flavour));
        } catch (Exception e) {
            throw fault(e);
        }
    }
}
