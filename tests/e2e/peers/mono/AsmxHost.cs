// Serves an ASP.NET application folder with Mono's ASP.NET runtime
// (System.Web: the .asmx handler, its WSDL and its SOAP serialisation) on
// loopback, through HttpListener:
//
//   mono AsmxHost.exe --root DIR --content DIR
//
// DIR/bin holds this program and the service assembly. Prints "listening on
// PORT" once it accepts connections. Debian's xsp4 front cannot start on its
// Mono (it is built against TLS classes that Mono.Security no longer has), so
// this small front stands in for it; everything behind the request is
// Mono's own.
using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Text;
using System.Threading;
using System.Web;
using System.Web.Hosting;

namespace ZvPeer
{
    [Serializable]
    public sealed class RequestData
    {
        public string Verb, Path, Query, RawUrl, Version, LocalAddress, RemoteAddress;
        public int LocalPort, RemotePort;
        public List<KeyValuePair<string, string>> Headers = new List<KeyValuePair<string, string>>();
        public byte[] Body = new byte[0];
    }

    [Serializable]
    public sealed class ResponseData
    {
        public int Status = 200;
        public string StatusText = "OK";
        public List<KeyValuePair<string, string>> Headers = new List<KeyValuePair<string, string>>();
        public byte[] Body = new byte[0];
    }

    // One request as ASP.NET sees it, answered into a ResponseData.
    sealed class WorkerRequest : HttpWorkerRequest
    {
        readonly RequestData request;
        readonly string appPhysical;
        readonly MemoryStream body = new MemoryStream();
        public readonly ResponseData Response = new ResponseData();
        public readonly ManualResetEvent Done = new ManualResetEvent(false);

        public WorkerRequest(RequestData request, string appPhysical)
        {
            this.request = request;
            this.appPhysical = appPhysical;
        }

        public override string GetUriPath() { return request.Path; }
        public override string GetQueryString() { return request.Query; }
        public override string GetRawUrl() { return request.RawUrl; }
        public override string GetHttpVerbName() { return request.Verb; }
        public override string GetHttpVersion() { return request.Version; }
        public override string GetRemoteAddress() { return request.RemoteAddress; }
        public override int GetRemotePort() { return request.RemotePort; }
        public override string GetLocalAddress() { return request.LocalAddress; }
        public override int GetLocalPort() { return request.LocalPort; }
        public override string GetServerName() { return request.LocalAddress; }
        public override string GetAppPath() { return "/"; }
        public override string GetAppPathTranslated() { return appPhysical; }
        public override string GetFilePath() { return request.Path; }
        public override string GetFilePathTranslated() { return MapPath(request.Path); }
        public override string GetPathInfo() { return ""; }

        public override string MapPath(string virtualPath)
        {
            string relative = (virtualPath ?? "/").TrimStart('/').Replace('/', Path.DirectorySeparatorChar);
            return Path.Combine(appPhysical, relative);
        }

        string Header(string name)
        {
            foreach (var h in request.Headers)
                if (string.Equals(h.Key, name, StringComparison.OrdinalIgnoreCase)) return h.Value;
            return null;
        }

        public override string GetKnownRequestHeader(int index)
        {
            return Header(GetKnownRequestHeaderName(index));
        }

        public override string GetUnknownRequestHeader(string name) { return Header(name); }

        public override string[][] GetUnknownRequestHeaders()
        {
            var list = new List<string[]>();
            foreach (var h in request.Headers)
                if (GetKnownRequestHeaderIndex(h.Key) < 0) list.Add(new[] { h.Key, h.Value });
            return list.ToArray();
        }

        public override byte[] GetPreloadedEntityBody() { return request.Body; }
        public override bool IsEntireEntityBodyIsPreloaded() { return true; }
        public override int GetTotalEntityBodyLength() { return request.Body.Length; }
        public override int GetPreloadedEntityBodyLength() { return request.Body.Length; }
        public override int ReadEntityBody(byte[] buffer, int size) { return 0; }

        public override void SendStatus(int statusCode, string statusDescription)
        {
            Response.Status = statusCode;
            Response.StatusText = statusDescription;
        }

        public override void SendKnownResponseHeader(int index, string value)
        {
            Response.Headers.Add(new KeyValuePair<string, string>(GetKnownResponseHeaderName(index), value));
        }

        public override void SendUnknownResponseHeader(string name, string value)
        {
            Response.Headers.Add(new KeyValuePair<string, string>(name, value));
        }

        public override void SendResponseFromMemory(byte[] data, int length) { body.Write(data, 0, length); }

        public override void SendResponseFromFile(string filename, long offset, long length)
        {
            using (var f = File.OpenRead(filename))
            {
                f.Seek(offset, SeekOrigin.Begin);
                var buffer = new byte[length];
                int n = f.Read(buffer, 0, buffer.Length);
                body.Write(buffer, 0, n);
            }
        }

        public override void SendResponseFromFile(IntPtr handle, long offset, long length)
        {
            throw new NotSupportedException();
        }

        public override void FlushResponse(bool finalFlush) { }

        public override void EndOfRequest()
        {
            Response.Body = body.ToArray();
            Done.Set();
        }
    }

    // Lives in the application's domain that ApplicationHost makes.
    public sealed class AppHost : MarshalByRefObject
    {
        public ResponseData Process(RequestData request)
        {
            var worker = new WorkerRequest(request, HttpRuntime.AppDomainAppPath);
            HttpRuntime.ProcessRequest(worker);
            worker.Done.WaitOne();
            return worker.Response;
        }

        public override object InitializeLifetimeService() { return null; }
    }

    static class Program
    {
        static int Main(string[] args)
        {
            string root = null, content = null;
            for (int i = 0; i + 1 < args.Length; i += 2)
            {
                if (args[i] == "--root") root = Path.GetFullPath(args[i + 1]);
                else if (args[i] == "--content") content = Path.GetFullPath(args[i + 1]);
                else { Console.Error.WriteLine("unknown option " + args[i]); return 2; }
            }
            if (root == null || content == null) { Console.Error.WriteLine("--root and --content are needed"); return 2; }
            Environment.SetEnvironmentVariable("ZVPEER_CONTENT", content);
            var host = (AppHost)ApplicationHost.CreateApplicationHost(typeof(AppHost), "/", root);

            // HttpListener takes no port 0: take a free port from the system
            // and listen there, again with another if it was taken meanwhile.
            HttpListener listener = null;
            int port = 0;
            for (int attempt = 0; listener == null; ++attempt)
            {
                var probe = new TcpListener(IPAddress.Loopback, 0);
                probe.Start();
                port = ((IPEndPoint)probe.LocalEndpoint).Port;
                probe.Stop();
                var candidate = new HttpListener();
                candidate.Prefixes.Add("http://127.0.0.1:" + port + "/");
                candidate.Prefixes.Add("http://localhost:" + port + "/");
                try { candidate.Start(); listener = candidate; }
                catch (Exception) { if (attempt > 20) throw; }
            }
            var stdout = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false)) { AutoFlush = true };
            stdout.WriteLine("listening on " + port);

            while (true)
            {
                HttpListenerContext context = listener.GetContext();
                try { Serve(host, context, port); }
                catch (Exception e) { Console.Error.WriteLine(e); }
                finally { context.Response.Close(); }
            }
        }

        static void Serve(AppHost host, HttpListenerContext context, int port)
        {
            var r = context.Request;
            var request = new RequestData
            {
                Verb = r.HttpMethod,
                Path = r.Url.AbsolutePath,
                Query = r.Url.Query.TrimStart('?'),
                RawUrl = r.RawUrl,
                Version = "HTTP/" + r.ProtocolVersion,
                LocalAddress = r.LocalEndPoint.Address.ToString(),
                LocalPort = port,
                RemoteAddress = r.RemoteEndPoint.Address.ToString(),
                RemotePort = r.RemoteEndPoint.Port,
            };
            foreach (string name in r.Headers.AllKeys)
                request.Headers.Add(new KeyValuePair<string, string>(name, r.Headers[name]));
            using (var b = new MemoryStream())
            {
                r.InputStream.CopyTo(b);
                request.Body = b.ToArray();
            }
            ResponseData answer = host.Process(request);
            var response = context.Response;
            response.StatusCode = answer.Status;
            response.StatusDescription = answer.StatusText ?? "";
            foreach (var h in answer.Headers)
            {
                if (string.Equals(h.Key, "Content-Type", StringComparison.OrdinalIgnoreCase)) response.ContentType = h.Value;
                else if (string.Equals(h.Key, "Content-Length", StringComparison.OrdinalIgnoreCase)) continue;
                else if (string.Equals(h.Key, "Transfer-Encoding", StringComparison.OrdinalIgnoreCase)) continue;
                else if (string.Equals(h.Key, "Connection", StringComparison.OrdinalIgnoreCase)) continue;
                else response.AddHeader(h.Key, h.Value);
            }
            response.ContentLength64 = answer.Body.Length;
            response.OutputStream.Write(answer.Body, 0, answer.Body.Length);
        }
    }
}
