#include "app/NaturalOrder.h"

#include <QDir>
#include <QFileInfo>

#include "app/FinderWatcher.h"

namespace quorvel::NaturalOrder {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Decomposed, without combining marks: "é" compares as "e".
QString withoutMarks(const QString& name) {
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing) out.append(c);
    return out;
}

int sign(qsizetype v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A dot first, then numbers, then everything else.
int rank(QChar c) { return c == u'.' ? 0 : (isDigit(c) ? 1 : 2); }

// Compares the folded names; `zeros` receives the first difference in leading zeros of numbers of
// equal value (fewer first), which decides only when everything else is equal.
int comparePrimary(const QString& a, const QString& b, int& zeros) {
    qsizetype i = 0, j = 0;
    const qsizetype na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype si = i, sj = j;
            while (si < na && a[si] == u'0') ++si;
            while (sj < nb && b[sj] == u'0') ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < na && isDigit(a[ei])) ++ei;
            while (ej < nb && isDigit(b[ej])) ++ej;
            // Without leading zeros the longer number is the larger; equal lengths compare digit by digit.
            if (ei - si != ej - sj) return sign((ei - si) - (ej - sj));
            for (qsizetype k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            if (zeros == 0) zeros = sign((si - i) - (sj - j));
            i = ei;
            j = ej;
            continue;
        }
        const int ra = rank(a[i]), rb = rank(b[j]);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    return sign((na - i) - (nb - j));
}

// A name as it is compared: without accents, and also case-folded.
struct Key {
    QString plain;
    QString folded;
};

Key keyOf(const QString& name) {
    QString plain = withoutMarks(name);
    QString folded = plain.toCaseFolded();
    return {std::move(plain), std::move(folded)};
}

int compareKeys(const QString& a, const Key& ka, const QString& b, const Key& kb) {
    int zeros = 0;
    if (const int order = comparePrimary(ka.folded, kb.folded, zeros)) return order;
    if (zeros) return zeros;
    // The same letters: lower case first ("take" before "Take").
    for (qsizetype k = 0; k < ka.plain.size() && k < kb.plain.size(); ++k) {
        const QChar ca = ka.plain[k], cb = kb.plain[k];
        if (ca == cb) continue;
        if (ca.isLower() && cb.isUpper()) return -1;
        if (ca.isUpper() && cb.isLower()) return 1;
        break;
    }
    return sign(a.compare(b));
}

} // namespace

int compare(const QString& a, const QString& b) { return compareKeys(a, keyOf(a), b, keyOf(b)); }

std::optional<QString> neighbour(const QString& path, int step) {
    if (step == 0) return std::nullopt;
    const QFileInfo current(path);
    const QString name = current.fileName();
    const QDir folder = current.absoluteDir();
    // Files and links to files; not hidden ones, and a broken link is not a file.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    if (entries.isEmpty()) return std::nullopt;

    const Key nameKey = keyOf(name);
    std::optional<QString> best;
    Key bestKey;
    for (const QFileInfo& entry : entries) {
        const QString candidate = entry.fileName();
        if (candidate == name || !FinderWatcher::hasAudioExtension(candidate)) continue;
        const Key key = keyOf(candidate);
        const int order = compareKeys(candidate, key, name, nameKey);
        if (step > 0 ? order <= 0 : order >= 0) continue;
        if (best) {
            const int against = compareKeys(candidate, key, *best, bestKey);
            if (step > 0 ? against >= 0 : against <= 0) continue;
        }
        best = candidate;
        bestKey = key;
    }
    if (!best) return std::nullopt;
    return folder.filePath(*best);
}

} // namespace quorvel::NaturalOrder
