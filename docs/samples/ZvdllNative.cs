// Declarations of ZVDLL.dll for C# hosts (x86: build with /platform:x86, as
// ZVDLL.dll is a 32-bit DLL). The entry points are the decorated stdcall
// names the DLL exports; ExactSpelling keeps the runtime from trying other
// spellings.
//
// Strings: a BSTR the library returns is freed by the marshaller
// (UnmanagedType.BStr); BSTR arguments are passed as BStr, directory texts
// as LPWStr. GetInstallFile4's VARIANT comes back as a byte[] in `result`.
// COM: call from an STA thread ([STAThread] Main) or an MTA thread; the
// runtime has initialised COM on it. One call at a time per process.
using System;
using System.Runtime.InteropServices;

namespace Zvdll
{
    public static class ZvdllNative
    {
        const string Dll = "ZVDLL.dll";

        [DllImport(Dll, EntryPoint = "_ZVDLL_GetUpdateVersion@4", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetUpdateVersion([MarshalAs(UnmanagedType.BStr)] out string result);

        [DllImport(Dll, EntryPoint = "_ZVDLL_GetUpdateVersion2@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetUpdateVersion2(int arg1, [MarshalAs(UnmanagedType.BStr)] out string result);

        [DllImport(Dll, EntryPoint = "_ZVDLL_GetConfigXML@12", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetConfigXML(int arg1, [MarshalAs(UnmanagedType.BStr)] string arg2,
                                              [MarshalAs(UnmanagedType.BStr)] out string result);

        // targetDir with a trailing backslash; saves targetDir + "ZVClientUpdate.zip".
        [DllImport(Dll, EntryPoint = "_ZVDLL_GetInstallFile@4", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetInstallFile([MarshalAs(UnmanagedType.LPWStr)] string targetDir);

        [DllImport(Dll, EntryPoint = "_ZVDLL_GetInstallFile2@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetInstallFile2(int arg1, [MarshalAs(UnmanagedType.LPWStr)] string targetDir);

        // Saves <install dir> + "TEMP\" + packageName + ".zip".
        [DllImport(Dll, EntryPoint = "_ZVDLL_GetInstallFile3@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetInstallFile3(int arg1, [MarshalAs(UnmanagedType.BStr)] string packageName);

        // The package's bytes: pass `result` as null; it comes back as byte[].
        [DllImport(Dll, EntryPoint = "_ZVDLL_GetInstallFile4@20", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetInstallFile4(int arg1, [MarshalAs(UnmanagedType.BStr)] string arg2, int arg3, int arg4,
                                                 [MarshalAs(UnmanagedType.Struct)] ref object result);

        // targetDir without a trailing backslash; saves targetDir + "\ZVTLoader.zip".
        [DllImport(Dll, EntryPoint = "_ZVDLL_GetZVTLoaderFile@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetZVTLoaderFile(int arg1, [MarshalAs(UnmanagedType.LPWStr)] string targetDir);

        [DllImport(Dll, EntryPoint = "_ZVDLL_GetZVTLoaderFileEx@12", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetZVTLoaderFileEx(int arg1, int arg2, [MarshalAs(UnmanagedType.LPWStr)] string targetDir);
    }

    // Usage:
    //   string text;
    //   if (ZvdllNative.GetUpdateVersion(out text) == 0) Console.WriteLine(text);
    //   object bytes = null;
    //   if (ZvdllNative.GetInstallFile4(1, "tools", 0, 0, ref bytes) == 0) File.WriteAllBytes("tools.zip", (byte[])bytes);
}
