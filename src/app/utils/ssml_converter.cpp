#include "utils/ssml_converter.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vemora {

namespace {

constexpr char16_t kSecond = u'秒';

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isLower(QChar c) { return c >= u'a' && c <= u'z'; }

// Escapes the markup characters and leaves out what an XML document cannot
// hold at all: control characters other than tab, line feed and carriage
// return, U+FFFE, U+FFFF and unpaired surrogates. Drafts and templates reach
// the conversion without passing the editor's input rules.
void appendEscaped(QString& out, QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF || (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r'))
            continue;
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
}

// Length of the phoneme marker "[=" letters digit0-5 "]" (at least one
// letter) at `i`, or 0.
qsizetype phonemeMarkerAt(QStringView t, qsizetype i)
{
    const qsizetype n = t.size();
    if (n - i < 5 || t[i] != u'[' || t[i + 1] != u'=')
        return 0;
    qsizetype p = i + 2;
    while (p < n && isLower(t[p]))
        ++p;
    if (p == i + 2 || p + 1 >= n || t[p] < u'0' || t[p] > u'5' || t[p + 1] != u']')
        return 0;
    return p + 2 - i;
}

// Length of the break marker "[" digits ["." [digit]] "秒]" at `i`, or 0;
// `seconds` receives the number between "[" and "秒".
qsizetype breakMarkerAt(QStringView t, qsizetype i, QStringView* seconds)
{
    const qsizetype n = t.size();
    if (t[i] != u'[')
        return 0;
    qsizetype p = i + 1;
    while (p < n && isDigit(t[p]))
        ++p;
    if (p == i + 1)
        return 0;
    if (p < n && t[p] == u'.') {
        ++p;
        if (p < n && isDigit(t[p]))
            ++p;
    }
    if (p + 1 >= n || t[p] != kSecond || t[p + 1] != u']')
        return 0;
    *seconds = t.mid(i + 1, p - i - 1);
    return p + 2 - i;
}

// Escapes each "&" that does not begin a predefined entity or a character
// reference, so that such a stray "&" reads as text.
QString escapeStrayAmpersands(const QString& s)
{
    static const QRegularExpression reference(
        QStringLiteral("&(?:amp|apos|gt|lt|quot|#[0-9]+|#x[0-9a-fA-F]+);"));
    if (!s.contains(u'&'))
        return s;
    QString out;
    out.reserve(s.size() + 16);
    qsizetype last = 0;
    for (qsizetype i = s.indexOf(u'&'); i >= 0; i = s.indexOf(u'&', i + 1)) {
        if (reference.match(s, i, QRegularExpression::NormalMatch,
                            QRegularExpression::AnchorAtOffsetMatchOption).hasMatch())
            continue;
        out += QStringView(s).mid(last, i - last);
        out += QLatin1String("&amp;");
        last = i + 1;
    }
    out += QStringView(s).mid(last);
    return out;
}

// A break element's strength and time as a break marker. "none" and "weak"
// win over any time; a time is read in seconds ("1.5s") or milliseconds
// ("500ms"); a break without either disappears.
QString breakToCustom(QStringView strength, QStringView time)
{
    if (strength == QLatin1String("none"))
        return QStringLiteral(u"[0.0秒]");
    if (strength == QLatin1String("weak"))
        return QStringLiteral(u"[0.3秒]");
    if (time.isEmpty())
        return QString();
    // A value that is not a number, or a negative one, reads as 0.
    const QString t = time.trimmed().toString();
    bool ok = false;
    double x = 0;
    if (t.endsWith(QLatin1String("ms"))) {
        x = t.chopped(2).trimmed().toDouble(&ok) / 1000;
    } else {
        QString rest = t;
        rest.remove(u's');
        x = rest.trimmed().toDouble(&ok);
    }
    if (!ok || !std::isfinite(x) || x < 0)
        x = 0;
    if (x == std::floor(x) && x < 1e15)
        return u'[' + QString::number(qint64(x)) + QStringLiteral(u"秒]");
    return u'[' + QString::number(x, 'f', 1) + QStringLiteral(u"秒]");
}

QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(u':');
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// Walks the SSML tree below the root and writes the marked script.
class SsmlReader
{
public:
    explicit SsmlReader(QXmlStreamReader& xml) : m_xml(xml) {}

    // Reads the children of the current element up to its end tag.
    bool readChildren(QString& out, const QString& reading);

private:
    bool readPhoneme(QString& out);
    void appendText(QString& out, const QString& text, const QString& reading);

    // Deeper documents are refused rather than read by deep recursion.
    static constexpr int kMaxDepth = 200;

    QXmlStreamReader& m_xml;
    int m_paragraphs = 0;
    int m_depth = 0;
    // Inside a phoneme whose reading has several syllables: where each
    // character of its text ends in the output, so the syllables can be
    // put behind them afterwards.
    std::vector<qsizetype>* m_syllableSlots = nullptr;
};

void SsmlReader::appendText(QString& out, const QString& text, const QString& reading)
{
    if (text.isEmpty())
        return;
    if (m_syllableSlots) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            char32_t cp = text[i].unicode();
            qsizetype len = 1;
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
                len = 2;
            }
            out += QStringView(text).mid(i, len);
            if (QChar::isLetterOrNumber(cp))
                m_syllableSlots->push_back(out.size());
            i += len - 1;
        }
        return;
    }
    out += text;
    if (!reading.isEmpty())
        out += QLatin1String("[=") + reading + u']';
}

bool SsmlReader::readPhoneme(QString& out)
{
    const QString ph = m_xml.attributes().value(QLatin1String("ph")).toString();
    const QString trimmedPh = ph.trimmed();
    if (!std::any_of(trimmedPh.cbegin(), trimmedPh.cend(), [](QChar c) { return c.isSpace(); }))
        return readChildren(out, ph);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression syllable(QStringLiteral("^[a-z]+[0-5]$"));
    const QStringList syllables = trimmedPh.split(spaces, Qt::SkipEmptyParts);

    // Several syllables: one per character of the wrapped text, each written
    // as the marker of its character. When they do not pair up, or one is not
    // a reading the synthesis takes, the text stays without a reading.
    std::vector<qsizetype> ends;
    std::vector<qsizetype>* outer = m_syllableSlots;
    m_syllableSlots = &ends;
    QString inner;
    const bool ok = readChildren(inner, QString());
    m_syllableSlots = outer;
    if (!ok)
        return false;
    bool pairs = qsizetype(ends.size()) == syllables.size();
    for (const QString& s : syllables)
        pairs = pairs && syllable.match(s).hasMatch();
    if (pairs) {
        for (qsizetype k = qsizetype(ends.size()) - 1; k >= 0; --k)
            inner.insert(ends[size_t(k)], QLatin1String("[=") + syllables[k] + u']');
    }
    out += inner;
    return true;
}

bool SsmlReader::readChildren(QString& out, const QString& reading)
{
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d) : depth(++d) {}
        ~DepthGuard() { --depth; }
    } guard(m_depth);
    if (m_depth > kMaxDepth)
        return false;
    QString pending;
    auto flush = [&] {
        appendText(out, pending, reading);
        pending.clear();
    };
    while (!m_xml.atEnd()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::Characters:
            if (m_xml.isCDATA()) {
                flush();
            } else {
                pending += m_xml.text();
            }
            break;
        case QXmlStreamReader::StartElement: {
            flush();
            const QStringView name = localName(m_xml.qualifiedName());
            if (name == QLatin1String("p")) {
                if (++m_paragraphs > 1)
                    out += u'\n';
                if (!readChildren(out, reading))
                    return false;
            } else if (name == QLatin1String("phoneme")) {
                if (!readPhoneme(out))
                    return false;
            } else if (name == QLatin1String("break")) {
                const QXmlStreamAttributes attributes = m_xml.attributes();
                out += breakToCustom(attributes.value(QLatin1String("strength")),
                                     attributes.value(QLatin1String("time")));
                m_xml.skipCurrentElement();
                if (m_xml.hasError())
                    return false;
            } else {
                if (!readChildren(out, reading))
                    return false;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            flush();
            return true;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::DTD:             // only allowed before the root
        case QXmlStreamReader::EntityReference: // no entity is ever declared
            return false;
        default:
            // Comments and processing instructions end a text node and are skipped.
            flush();
            break;
        }
    }
    return false;
}

} // namespace

QString SSMLConverter::toSSML(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QStringLiteral("<speak></speak>");
    const QStringView view(t);
    QString out;
    out.reserve(t.size() + t.size() / 4 + 16);
    out += QLatin1String("<speak>");
    qsizetype last = 0;
    qsizetype previousMarkerEnd = -1;
    for (qsizetype i = t.indexOf(u'['); i >= 0 && i < t.size(); i = t.indexOf(u'[', i)) {
        const qsizetype len = phonemeMarkerAt(view, i);
        if (len == 0) {
            ++i;
            continue;
        }
        // The marker belongs to the one character before it. A marker at the
        // very start, or right behind another marker, has none and is dropped.
        if (i > 0 && i != previousMarkerEnd) {
            qsizetype charStart = i - 1;
            if (t[charStart].isLowSurrogate() && charStart - 1 >= last && t[charStart - 1].isHighSurrogate())
                --charStart;
            appendPlain(out, view.mid(last, charStart - last));
            out += QLatin1String("<phoneme alphabet=\"py\" ph=\"");
            out += view.mid(i + 2, len - 3);
            out += QLatin1String("\">");
            appendEscaped(out, view.mid(charStart, i - charStart));
            out += QLatin1String("</phoneme>");
        }
        i += len;
        last = i;
        previousMarkerEnd = i;
    }
    appendPlain(out, view.mid(last));
    out += QLatin1String("</speak>");
    return out;
}

void SSMLConverter::appendPlain(QString& out, QStringView text)
{
    qsizetype last = 0;
    for (qsizetype i = text.indexOf(u'['); i >= 0; i = text.indexOf(u'[', i)) {
        QStringView seconds;
        const qsizetype len = breakMarkerAt(text, i, &seconds);
        if (len == 0) {
            ++i;
            continue;
        }
        appendEscaped(out, text.mid(last, i - last));
        // "1." reads as 1.
        const double x = (seconds.endsWith(u'.') ? seconds.chopped(1) : seconds).toDouble();
        if (x == 0)
            out += QLatin1String("<break strength=\"none\"/>");
        else if (x <= 0.3)
            out += QLatin1String("<break strength=\"weak\"/>");
        else
            out += QLatin1String("<break time=\"") + QString::number(x, 'f', 1) + QLatin1String("s\"/>");
        i += len;
        last = i;
    }
    appendEscaped(out, text.mid(last));
}

std::optional<SSMLParseResult> SSMLConverter::fromSSML(const QString& ssml)
{
    const QString trimmed = ssml.trimmed();
    if (!trimmed.startsWith(QLatin1String("<speak>")))
        return std::nullopt;
    const QString document = escapeStrayAmpersands(trimmed);
    QXmlStreamReader xml(document);
    xml.setNamespaceProcessing(false);
    // The document begins with its root element, so no DTD can come before it.
    if (xml.readNext() != QXmlStreamReader::StartDocument || xml.readNext() != QXmlStreamReader::StartElement
        || localName(xml.qualifiedName()) != QLatin1String("speak"))
        return std::nullopt;
    QString out;
    SsmlReader reader(xml);
    if (!reader.readChildren(out, QString()))
        return std::nullopt;
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return std::nullopt;
    return SSMLParseResult{out.trimmed()};
}

bool SSMLConverter::isValidSSML(const QString& ssml)
{
    return fromSSML(ssml).has_value();
}

} // namespace vemora
