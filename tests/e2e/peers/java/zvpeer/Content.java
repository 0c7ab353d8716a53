package zvpeer;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;

/**
 * The content folder as the reference service serves it: which file each
 * operation reads, the rules for package and section names, and the call log
 * ("call Operation name=value ...", one line on stdout per call) that the
 * tests read to see the arguments arrive in order.
 */
public final class Content {
    private final File root;
    private static final PrintStream OUT = new PrintStream(System.out, true, StandardCharsets.UTF_8);

    public Content(File root) {
        this.root = root;
    }

    /** The folder named by the system property zvpeer.content. */
    public static Content fromProperty() {
        String folder = System.getProperty("zvpeer.content");
        if (folder == null) throw new IllegalStateException("zvpeer.content is not set");
        return new Content(new File(folder));
    }

    /** Logs one call: arguments alternate name, value; strings are quoted. */
    public static void log(String operation, Object... nameValues) {
        StringBuilder line = new StringBuilder("call ").append(operation);
        for (int i = 0; i + 1 < nameValues.length; i += 2) {
            line.append(' ').append(nameValues[i]).append('=').append(quoted(nameValues[i + 1]));
        }
        OUT.println(line);
    }

    public static void println(String line) {
        OUT.println(line);
    }

    static String quoted(Object value) {
        if (value == null) return "nil";
        if (!(value instanceof String)) return value.toString();
        StringBuilder out = new StringBuilder("\"");
        for (byte b : ((String) value).getBytes(StandardCharsets.UTF_8)) {
            int c = b & 0xff;
            if (c == '"' || c == '\\') {
                out.append('\\').append((char) c);
            } else if (c < 0x20 || c == 0x7f) {
                out.append(String.format("\\x%02x", c));
            } else {
                out.append((char) c);  // UTF-8 bytes written back as Latin-1, re-encoded below
            }
        }
        String latin = out.append('"').toString();
        return new String(latin.getBytes(StandardCharsets.ISO_8859_1), StandardCharsets.UTF_8);
    }

    /** A caller's mistake: a missing file or a rejected name. */
    public static final class NotFound extends Exception {
        public NotFound(String message) {
            super(message);
        }
    }

    public String text(String name) throws NotFound, IOException {
        return new String(Files.readAllBytes(file(name).toPath()), StandardCharsets.UTF_8);
    }

    public String version() throws NotFound, IOException {
        return text("version.txt");
    }

    public String version2(int channel) throws NotFound, IOException {
        return text("version2-" + channel + ".txt");
    }

    public String config(int channel, String section) throws NotFound, IOException {
        if (section != null && !section.isEmpty()) {
            checkPart(section, "section");
            File special = new File(root, "config-" + channel + "-" + section + ".xml");
            if (special.isFile()) return text(special.getName());
        }
        return text("config-" + channel + ".xml");
    }

    public File install(int kind) throws NotFound {
        return file("install-" + kind + ".zip");
    }

    public File loader(int kind) throws NotFound {
        return file("loader-" + kind + ".zip");
    }

    public File loader(int kind, int flavour) throws NotFound {
        return file("loader-" + kind + "-" + flavour + ".zip");
    }

    public File pkg(String packageName) throws NotFound {
        String name = packageName == null ? "" : packageName;
        if (name.getBytes(StandardCharsets.UTF_8).length > 1024) throw new NotFound("rejected package name: too long");
        StringBuilder path = new StringBuilder("packages");
        if (!name.isEmpty()) {
            String[] parts = name.split("\\\\", -1);
            for (int i = 0; i < parts.length; ++i) {
                checkPart(parts[i], "package name");
                path.append('/').append(i + 1 == parts.length ? parts[i] + ".zip" : parts[i]);
            }
        } else {
            path.append("/.zip");
        }
        return file(path.toString());
    }

    /** Bytes of a package from offset, length bytes (to the end when length <= 0). */
    public byte[] range(String packageName, int offset, int length) throws NotFound, IOException {
        byte[] all = Files.readAllBytes(pkg(packageName).toPath());
        if (offset < 0 || offset > all.length) throw new NotFound("rejected offset " + offset);
        int end = length <= 0 ? all.length : (int) Math.min((long) offset + length, all.length);
        return Arrays.copyOfRange(all, offset, end);
    }

    private static void checkPart(String part, String what) throws NotFound {
        if (part.isEmpty() || part.equals(".") || part.equals("..")) throw new NotFound("rejected " + what);
        for (char c : part.toCharArray()) {
            if (c < 0x20 || c == 0x7f || c == '/' || c == ':' || c == '\\') throw new NotFound("rejected " + what);
        }
    }

    private File file(String relative) throws NotFound {
        File f = new File(root, relative);
        if (!f.isFile()) throw new NotFound("no " + relative);
        return f;
    }
}
