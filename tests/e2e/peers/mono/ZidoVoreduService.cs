// The ZidoVoredu operations as an ASP.NET web service (.asmx), document/
// literal wrapped, as Mono's System.Web.Services writes and reads it.
// Binary results are base64Binary in the envelope: ASP.NET web services
// have no attachments of their own.
using System;
using System.IO;
using System.Text;
using System.Web.Services;
using System.Web.Services.Protocols;

namespace ZvPeer
{
    [WebService(Namespace = "http://tempuri.org/ZidoVoredu/wsdl/", Name = "ZidoVoredu")]
    [WebServiceBinding(Name = "UpdateSoapPort", Namespace = "http://tempuri.org/ZidoVoredu/wsdl/")]
    public class ZidoVoreduService : WebService
    {
        static string Root
        {
            get { return Environment.GetEnvironmentVariable("ZVPEER_CONTENT"); }
        }

        static readonly object LogLock = new object();

        // One "call Operation name=value ..." line: strings quoted, with \ and
        // " escaped and control bytes as \xNN, the reference service's format.
        static void Log(string operation, params object[] nameValues)
        {
            var line = new StringBuilder("call ").Append(operation);
            for (int i = 0; i + 1 < nameValues.Length; i += 2)
                line.Append(' ').Append(nameValues[i]).Append('=').Append(Quoted(nameValues[i + 1]));
            line.Append('\n');
            byte[] bytes = new UTF8Encoding(false).GetBytes(line.ToString());
            lock (LogLock)
            {
                using (Stream stdout = Console.OpenStandardOutput())
                {
                    stdout.Write(bytes, 0, bytes.Length);
                    stdout.Flush();
                }
            }
        }

        static string Quoted(object value)
        {
            if (value == null) return "nil";
            var text = value as string;
            if (text == null) return value.ToString();
            var out_ = new StringBuilder("\"");
            foreach (char c in text)
            {
                if (c == '"' || c == '\\') out_.Append('\\').Append(c);
                else if (c < 0x20 || c == 0x7f) out_.AppendFormat("\\x{0:x2}", (int)c);
                else out_.Append(c);
            }
            return out_.Append('"').ToString();
        }

        static Exception Refused(string why)
        {
            return new SoapException(why, SoapException.ClientFaultCode);
        }

        static string File_(string relative)
        {
            string path = Path.Combine(Root, relative);
            if (!File.Exists(path)) throw Refused("no " + relative);
            return path;
        }

        static void CheckPart(string part, string what)
        {
            if (part.Length == 0 || part == "." || part == "..") throw Refused("rejected " + what);
            foreach (char c in part)
                if (c < 0x20 || c == 0x7f || c == '/' || c == ':' || c == '\\') throw Refused("rejected " + what);
        }

        static string Text(string relative)
        {
            return new UTF8Encoding(false, true).GetString(File.ReadAllBytes(File_(relative)));
        }

        static string Package(string packageName)
        {
            string name = packageName ?? "";
            if (Encoding.UTF8.GetByteCount(name) > 1024) throw Refused("rejected package name: too long");
            if (name.Length == 0) return File_("packages/.zip");
            string[] parts = name.Split('\\');
            foreach (string part in parts) CheckPart(part, "package name");
            return File_("packages/" + string.Join("/", parts) + ".zip");
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public string GetUpdateVersion()
        {
            Log("GetUpdateVersion");
            return Text("version.txt");
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public string GetUpdateVersion2(int channel)
        {
            Log("GetUpdateVersion2", "channel", channel);
            return Text("version2-" + channel + ".txt");
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public string GetConfigXML(int channel, string section)
        {
            Log("GetConfigXML", "channel", channel, "section", section);
            if (!string.IsNullOrEmpty(section))
            {
                CheckPart(section, "section");
                string special = "config-" + channel + "-" + section + ".xml";
                if (File.Exists(Path.Combine(Root, special))) return Text(special);
            }
            return Text("config-" + channel + ".xml");
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public byte[] GetInstallFile2(int kind)
        {
            Log("GetInstallFile2", "kind", kind);
            return File.ReadAllBytes(File_("install-" + kind + ".zip"));
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public byte[] GetInstallFile3(int kind, string packageName)
        {
            Log("GetInstallFile3", "kind", kind, "packageName", packageName);
            return File.ReadAllBytes(Package(packageName));
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public byte[] GetInstallFile4(int kind, string packageName, int offset, int length)
        {
            Log("GetInstallFile4", "kind", kind, "packageName", packageName, "offset", offset, "length", length);
            byte[] all = File.ReadAllBytes(Package(packageName));
            if (offset < 0 || offset > all.Length) throw Refused("rejected offset " + offset);
            int end = length <= 0 ? all.Length : (int)Math.Min((long)offset + length, all.Length);
            byte[] range = new byte[end - offset];
            Array.Copy(all, offset, range, 0, range.Length);
            return range;
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public byte[] GetZVTLoaderFile(int kind)
        {
            Log("GetZVTLoaderFile", "kind", kind);
            return File.ReadAllBytes(File_("loader-" + kind + ".zip"));
        }

        [WebMethod]
        [SoapDocumentMethod(Binding = "UpdateSoapPort")]
        public byte[] GetZVTLoaderFileEx(int kind, int flavour)
        {
            Log("GetZVTLoaderFileEx", "kind", kind, "flavour", flavour);
            return File.ReadAllBytes(File_("loader-" + kind + "-" + flavour + ".zip"));
        }
    }
}
