package com.kova.tessera.factory;

import java.nio.BufferUnderflowException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The table factory of the back end's table-building library. The native side
 * announces each finished host table with {@link #tableComplete}; the factory
 * fetches the table's binary stream from the host, reads it through to the
 * end, and keeps what it learnt about the table.
 */
public final class TSFactory {
    private static final TSFactory INSTANCE = new TSFactory();

    /** One announced table, as read from its stream. */
    public static final class CompletedTable {
        public final long id;
        public final String label;
        public final long cellCount;
        public final boolean complete;

        CompletedTable(long id, String label, long cellCount, boolean complete) {
            this.id = id;
            this.label = label;
            this.cellCount = cellCount;
            this.complete = complete;
        }
    }

    private static final List<CompletedTable> completed = new ArrayList<>();
    private static String failNext;

    private TSFactory() {}

    public static TSFactory get() {
        return INSTANCE;
    }

    /**
     * The table stream of the host table at {@code address}. Registered by the
     * host when it starts the JVM; the host serves only the tables that are
     * being announced at that moment and throws for any other address.
     */
    private static native byte[] tableStream(long address);

    public void tableComplete(long id, long address, boolean complete) {
        String failure;
        synchronized (TSFactory.class) {
            failure = failNext;
            failNext = null;
        }
        if (failure != null) {
            throw new IllegalStateException(failure);
        }
        byte[] stream = tableStream(address);
        if (stream == null) {
            throw new IllegalStateException("no table stream for table " + id);
        }
        StreamHead head = StreamHead.read(stream);
        if (head.tableId != id) {
            throw new IllegalStateException(
                    "table stream carries table id " + head.tableId + ", announced as " + id);
        }
        synchronized (TSFactory.class) {
            completed.add(new CompletedTable(id, head.label, head.cellCount, complete));
        }
    }

    /** The tables announced so far, one line each: id, tab, cell count, tab, complete flag, tab, label. */
    public static synchronized String[] completedTables() {
        String[] out = new String[completed.size()];
        for (int i = 0; i < out.length; i++) {
            CompletedTable t = completed.get(i);
            out[i] = t.id + "\t" + t.cellCount + "\t" + t.complete + "\t" + t.label;
        }
        return out;
    }

    public static synchronized void clearCompleted() {
        completed.clear();
    }

    /** The next tableComplete throws IllegalStateException with this message (a test hook). */
    public static synchronized void failNext(String message) {
        failNext = message;
    }

    /**
     * Reads a table stream from its head to its last cell: the byte-order word,
     * the version, the table id and the label, then everything else only far
     * enough to count the cells. A truncated or malformed stream throws
     * IllegalArgumentException naming the byte where reading stopped.
     */
    static final class StreamHead {
        private static final int MAX_NESTING = 1000;
        private static final int PRESENT = '1';

        final ByteBuffer in;
        int version;
        long tableId;
        String label = "";
        long cellCount;

        private StreamHead(byte[] bytes) {
            in = ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
        }

        static StreamHead read(byte[] bytes) {
            StreamHead h = new StreamHead(bytes);
            try {
                h.readAll();
            } catch (BufferUnderflowException e) {
                throw new IllegalArgumentException("table stream truncated at byte " + h.in.position());
            }
            if (h.in.hasRemaining()) {
                throw new IllegalArgumentException(
                        "table stream has " + h.in.remaining() + " bytes after its last cell");
            }
            return h;
        }

        private int u8() {
            return in.get() & 0xff;
        }

        private long u32() {
            return in.getInt() & 0xffffffffL;
        }

        private void skip(long n) {
            if (n > in.remaining()) {
                throw new IllegalArgumentException(
                        "table stream: a block of " + n + " bytes at byte " + in.position() + " runs past its end");
            }
            in.position(in.position() + (int) n);
        }

        private String string() {
            long n = u32();
            if (n > in.remaining()) {
                throw new IllegalArgumentException(
                        "table stream: a string of " + n + " bytes at byte " + in.position() + " runs past its end");
            }
            byte[] b = new byte[(int) n];
            in.get(b);
            return new String(b, StandardCharsets.UTF_8);
        }

        /** A count of items that each take at least minBytes; refuses counts the stream cannot hold. */
        private long count(int minBytes) {
            int at = in.position();
            long n = u32();
            if (n * minBytes > in.remaining()) {
                throw new IllegalArgumentException("table stream: count " + n + " at byte " + at + " is too large");
            }
            return n;
        }

        private void readAll() {
            int order = in.getShort() & 0xffff;
            if (order != 1) {
                in.order(ByteOrder.BIG_ENDIAN);
            }
            version = in.getInt();
            skip(5);       // show, markers, two rotate flags, splits
            skip(5 * 4);   // option number and the four widths
            tableId = in.getLong();
            label = cell(0);
            cell(0);       // template name
            optionalCell(); // title
            optionalCell(); // corner text
            optionalCell(); // caption
            long notes = count(2);
            for (long i = 0; i < notes; i++) {
                cell(0);
                optionalCell();
                skip(4);
            }
            for (int area = 0; area < 8; area++) {
                areaFormat();
            }
            string();      // border info
            string();      // table look info
            string();      // table properties info
            skip(count(4) * 4); // custom widths
            string();      // table locale
            skip(4);       // layer location
            skip(3 + 4 + 2); // digit grouping, leading zero, unicode, epoch year, decimal point, separator
            long currencies = count(4);
            for (long i = 0; i < currencies; i++) {
                string();
            }
            skip(u32());   // extension blocks and the backend settings text
            long dims = count(1);
            for (long i = 0; i < dims; i++) {
                cell(0);
                skip(2 + 4 + 3 + 4); // flag, axis, node number, bytes A and B, node flag, node key
                long cats = count(1);
                for (long c = 0; c < cats; c++) {
                    category(1);
                }
            }
            long axes = u32() + u32() + u32();
            skip(axes * 4);
            long cells = count(9);
            for (long i = 0; i < cells; i++) {
                skip(8);
                cell(0);
            }
            cellCount = cells;
        }

        private void optionalCell() {
            if (u8() == PRESENT) {
                cell(0);
            }
        }

        private void areaFormat() {
            skip(1);
            if (u8() != PRESENT) {
                return;
            }
            string();
            skip(4 + 4 + 1 + 4 + 4);
            string();
            string();
            skip(1);
            string();
            string();
            skip(4 * 4);
        }

        private void category(int depth) {
            nest(depth);
            cell(depth);
            skip(3 + 4 + 4);
            long children = count(1);
            for (long i = 0; i < children; i++) {
                category(depth + 1);
            }
        }

        private void nest(int depth) {
            if (depth > MAX_NESTING) {
                throw new IllegalArgumentException("table stream nests deeper than " + MAX_NESTING);
            }
        }

        /** Reads one cell record and returns the text it shows. */
        private String cell(int depth) {
            nest(depth);
            int at = in.position();
            int code = u8();
            if (code > 6) {
                throw new IllegalArgumentException("table stream: unknown cell type " + code + " at byte " + at);
            }
            String display = (code == 3 || code == 6) ? string() : null;
            if (u8() == PRESENT) {
                if (version < 2) {
                    skip(1);
                    string();
                    string();
                    skip(count(2) * 2);
                    long markers = count(4);
                    for (long i = 0; i < markers; i++) {
                        string();
                    }
                } else {
                    skip(count(2) * 2);
                    long markers = count(4);
                    for (long i = 0; i < markers; i++) {
                        string();
                    }
                    skip(u32()); // extension, extra text, style and alignment
                }
            }
            switch (code) {
                case 0: {
                    String template = string();
                    long args = count(4);
                    List<String> texts = new ArrayList<>();
                    for (long i = 0; i < args; i++) {
                        texts.add(argument(depth + 1));
                    }
                    return substitute(template, texts);
                }
                case 1: {
                    long format = u32();
                    return number(in.getDouble(), format);
                }
                case 2: {
                    long format = u32();
                    double value = in.getDouble();
                    string(); // text2
                    String text1 = string();
                    int mode = u8();
                    return mode == 2 && !text1.isEmpty() ? text1 : number(value, format);
                }
                case 3: {
                    string(); // auxiliary
                    string(); // text1
                    skip(1);
                    return display;
                }
                case 4: {
                    skip(4);
                    string();
                    string();
                    skip(1);
                    return string().replaceAll(" +$", "");
                }
                case 5: {
                    String text1 = string();
                    string();
                    skip(1);
                    return text1;
                }
                default: {
                    string(); // auxiliary
                    string(); // text1
                    return display;
                }
            }
        }

        private String argument(int depth) {
            nest(depth);
            long children = count(4);
            if (children == 0) {
                return cell(depth);
            }
            StringBuilder sb = new StringBuilder();
            for (long i = 0; i < children; i++) {
                if (i > 0) {
                    sb.append(' ');
                }
                sb.append(argument(depth + 1));
            }
            return sb.toString();
        }

        /** Puts argument n in place of each ^n of a composite's template. */
        private static String substitute(String template, List<String> args) {
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < template.length(); i++) {
                char c = template.charAt(i);
                int j = i + 1;
                while (c == '^' && j < template.length() && Character.isDigit(template.charAt(j)) && j - i < 6) {
                    j++;
                }
                if (j > i + 1) {
                    int n = Integer.parseInt(template.substring(i + 1, j));
                    if (n >= 1 && n <= args.size()) {
                        sb.append(args.get(n - 1));
                        i = j - 1;
                        continue;
                    }
                }
                sb.append(c);
            }
            return sb.toString();
        }

        /** A number with the decimals of its format word (strings and dates: as it is). */
        private static String number(double value, long format) {
            int type = (int) (format >> 16) & 0xff;
            int decimals = (int) (format & 0xff);
            if (Double.isNaN(value) || Double.isInfinite(value) || type == 1 || decimals > 16) {
                return Double.toString(value);
            }
            return String.format(Locale.ROOT, "%." + decimals + "f", value);
        }
    }
}
