#include "ui_helpers.h"

#include <QAbstractButton>
#include <QFile>
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/ansi.h"
#include "app/register_file.h"
#include "engine/dataset/dbf.h"

namespace uitest {

bool MakeRegister(const QString& dir, const QList<Record>& records) {
    const QString table = dir + QStringLiteral("/lipidia.dbf");
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(LIPIDIA_DBFTOOL), args);
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            qWarning() << "dbftool" << args << p.readAllStandardError();
            return false;
        }
        return true;
    };
    QStringList create = {QStringLiteral("create"), table, QStringLiteral("--level"), QStringLiteral("4")};
    for (const lipidia::TRegisterColumn& c : lipidia::RegisterColumns())
        create << QStringLiteral("%1:%2:%3:%4")
                      .arg(QLatin1String(c.Name), QString(QLatin1Char(c.Letter)))
                      .arg(c.Size)
                      .arg(c.Decimals);
    if (!run(create)) return false;
    for (const Record& r : records)
        if (!run(QStringList{QStringLiteral("append"), table} + r)) return false;
    return true;
}

QList<TWord> PdfWords(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000)) return {};
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression re(QString::fromLatin1(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<TWord> words;
    constexpr double kMmPerPoint = 25.4 / 72;
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString text = m.captured(5);
        text.replace(QStringLiteral("&apos;"), QStringLiteral("'")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words << TWord{text, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) * kMmPerPoint,
                                    QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()) * kMmPerPoint)};
    }
    return words;
}

QString DeletionFlags(const QString& dir) {
    QFile f(dir + QStringLiteral("/lipidia.dbf"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = f.read(12);
    if (head.size() < 12) return {};
    auto u32 = [&](int o) { return quint32(quint8(head[o])) | quint32(quint8(head[o + 1])) << 8 |
                                   quint32(quint8(head[o + 2])) << 16 | quint32(quint8(head[o + 3])) << 24; };
    auto u16 = [&](int o) { return quint32(quint8(head[o])) | quint32(quint8(head[o + 1])) << 8; };
    const quint32 count = u32(4), headerSize = u16(8), recordSize = u16(10);
    QString flags;
    for (quint32 i = 0; i < count && recordSize > 0; ++i) {
        f.seek(headerSize + qint64(i) * recordSize);
        const QByteArray b = f.read(1);
        flags += b.isEmpty() ? QLatin1Char('?') : QLatin1Char(b[0]);
    }
    return flags;
}

QStringList StoredRecords(const QString& dir, bool withDeleted) {
    const QString flags = withDeleted ? DeletionFlags(dir) : QString();
    dbf::TDbf t;
    t.SetFilePath((dir + QStringLiteral("/")).toStdString());
    t.SetTableName("lipidia.dbf");
    t.SetReadOnly(true);
    t.SetShowDeleted(withDeleted);
    t.Open();
    QStringList out;
    for (t.First(); !t.IsEmpty() && !t.Eof(); t.Next()) {
        QString line = lipidia::FromAnsi(t.FieldByName("NOM").AsString()) + QLatin1Char('/') +
                       lipidia::FromAnsi(t.FieldByName("PRENOM").AsString()) + QLatin1Char('/') +
                       lipidia::FromAnsi(t.FieldByName("EXAMEN").AsString()) + QLatin1Char('/') +
                       (t.FieldByName("CT").IsNull() ? QString()
                                                     : QString::number(t.FieldByName("CT").AsFloat()));
        const qsizetype i = out.size();
        if (withDeleted && i < flags.size() && flags.at(i) == QLatin1Char('*'))
            line.prepend(QLatin1Char('*'));
        out << line;
    }
    t.Close();
    return out;
}

QList<SeenBox> WithBoxes(const QStringList& answers, const std::function<void()>& action) {
    QList<SeenBox> seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("uitest_seen").toBool()) return;
        box->setProperty("uitest_seen", true);
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
        if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
        if (box->escapeButton()) s.escapeButton = box->escapeButton()->text();
        const int i = static_cast<int>(seen.size());
        seen << s;
        QAbstractButton* target = nullptr;
        if (i < answers.size())
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answers[i]) target = b;
        if (!target) target = box->escapeButton();
        if (target) QMetaObject::invokeMethod(target, "click", Qt::QueuedConnection);
        else QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

QStringList Texts(const QList<SeenBox>& boxes) {
    QStringList out;
    for (const SeenBox& b : boxes) out << b.text;
    return out;
}

}  // namespace uitest
