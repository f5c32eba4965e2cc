package jni.com.brevak.demo;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Element;
import org.w3c.dom.Node;

/** Reads an XML property list into maps, lists, strings, Longs and Booleans. */
public final class Plist {
    private Plist() {}

    public static Object read(String path) throws Exception {
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setFeature("http://apache.org/xml/features/nonvalidating/load-external-dtd", false);
        Element root = factory.newDocumentBuilder().parse(path).getDocumentElement();
        for (Node n = root.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n instanceof Element) return value((Element) n);
        }
        return null;
    }

    private static Object value(Element e) {
        switch (e.getTagName()) {
            case "dict": {
                Map<String, Object> map = new LinkedHashMap<>();
                String key = null;
                for (Node n = e.getFirstChild(); n != null; n = n.getNextSibling()) {
                    if (!(n instanceof Element)) continue;
                    Element c = (Element) n;
                    if (c.getTagName().equals("key")) key = c.getTextContent();
                    else map.put(key, value(c));
                }
                return map;
            }
            case "array": {
                List<Object> list = new ArrayList<>();
                for (Node n = e.getFirstChild(); n != null; n = n.getNextSibling()) {
                    if (n instanceof Element) list.add(value((Element) n));
                }
                return list;
            }
            case "integer": return Long.parseLong(e.getTextContent().trim());
            case "true": return Boolean.TRUE;
            case "false": return Boolean.FALSE;
            default: return e.getTextContent();
        }
    }

    /** The value under the keys, or null when a key is missing. */
    @SuppressWarnings("unchecked")
    static Object at(Object node, String... keys) {
        for (String key : keys) {
            if (!(node instanceof Map)) return null;
            node = ((Map<String, Object>) node).get(key);
        }
        return node;
    }
}
