#include "paper/core/blotter_writer.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "testsupport/test_registry.h"

using paper::BlotterWriter;

namespace {

// Line n of a test stream: numbered, padded to about 100 bytes.
QString lineNumbered(int n) {
    return QStringLiteral("%1 fill ES 202606 SELL 1 @ 5001.25 session velquor ").arg(n, 7) +
           QString(40, QLatin1Char('.'));
}

// A pipe whose read end the test drains when it chooses.
class Pipe {
public:
    Pipe() {
        int fds[2] = {-1, -1};
        m_ok = ::pipe2(fds, O_CLOEXEC) == 0;
        m_read = fds[0];
        m_write = fds[1];
        if (m_ok)
            ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() {
        closeRead();
        if (m_write >= 0)
            ::close(m_write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return m_ok; }
    int writeEnd() const { return m_write; }
    void closeRead() {
        m_reader.reset();
        if (m_read >= 0)
            ::close(m_read);
        m_read = -1;
    }
    // Reads what is there now, at most `limit` bytes.
    QByteArray readSome(qsizetype limit = 1 << 30) {
        QByteArray got;
        char buffer[65536];
        while (got.size() < limit) {
            const size_t want =
                static_cast<size_t>(std::min<qsizetype>(sizeof buffer, limit - got.size()));
            const ssize_t n = ::read(m_read, buffer, want);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        received += got;
        return got;
    }

    // From now on, reads whatever arrives as the event loop runs: a reader
    // that has caught up.
    void keepReading() {
        m_reader = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, m_reader.get(),
                         [this] { readSome(); });
    }

    QByteArray received;

private:
    std::unique_ptr<QSocketNotifier> m_reader;
    bool m_ok = false;
    int m_read = -1;
    int m_write = -1;
};

// Checks a stream of numbered lines 0..total-1 with drop notices: every line
// that arrived is whole and in order, every gap has one notice right where it
// is that counts exactly the lines missing, and no notice stands anywhere
// else. Returns the number of lines that arrived, or -1 after a failure.
int checkStream(const QByteArray& stream, int total) {
    static const QRegularExpression notice(
        QStringLiteral("^\\.\\.\\. (\\d+) blotter lines dropped$"));
    QList<QByteArray> lines = stream.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    else if (!lines.isEmpty()) {
        qWarning("the stream ends inside a line");
        return -1;
    }
    int expected = 0;     // the next number due
    qint64 announced = 0; // lines a notice has said are missing before `expected`
    int arrived = 0;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch match = notice.match(line);
        if (match.hasMatch()) {
            if (announced != 0) {
                qWarning("two notices in a row");
                return -1;
            }
            announced = match.captured(1).toLongLong();
            continue;
        }
        const int n = line.left(7).trimmed().toInt();
        if (line != lineNumbered(n) || n < expected) {
            qWarning("line out of place or cut: %s", qPrintable(line));
            return -1;
        }
        if (n - expected != announced) {
            qWarning("before line %d: %d missing, a notice says %lld", n, n - expected,
                     static_cast<long long>(announced));
            return -1;
        }
        announced = 0;
        expected = n + 1;
        ++arrived;
    }
    if (total - expected != announced) {
        qWarning("at the end: %d missing, a notice says %lld", total - expected,
                 static_cast<long long>(announced));
        return -1;
    }
    return arrived;
}

} // namespace

class BlotterWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Nobody reads standard output: 10 MB of lines go in without blocking,
    // memory stays bounded, and once the reader catches up the stream says
    // how many lines it lost, then goes on.
    void tenMegabytesIntoAPipeNobodyReads() {
        Pipe pipe;
        QVERIFY(pipe.ok());
        constexpr qsizetype capacity = 1024 * 1024;
        BlotterWriter writer(pipe.writeEnd(), capacity);
        const int total = 100000; // about 100 bytes each
        for (int n = 0; n < total; ++n) {
            writer.writeLine(lineNumbered(n));
            QVERIFY(writer.pending() <= capacity);
        }
        QVERIFY(writer.droppedLines() > 0);
        QCOMPARE(writer.unreportedDrops(), writer.droppedLines());

        pipe.keepReading();
        QTRY_VERIFY(writer.pending() == 0 && pipe.received.endsWith("dropped\n"));
        pipe.readSome();
        const int arrived = checkStream(pipe.received, total);
        QVERIFY(arrived > 0);
        QCOMPARE(arrived + writer.droppedLines(), qint64(total));
        QVERIFY(pipe.received.endsWith(BlotterWriter::dropNotice(total - arrived).toUtf8() + '\n'));

        // Caught up: the next lines go straight through.
        writer.writeLine(QStringLiteral("after"));
        QCOMPARE(pipe.readSome(), QByteArray("after\n"));
    }

    // A reader slower than the writer, reading in bursts while lines keep
    // coming: each gap is reported where it is, with its own count.
    void aSlowReaderSeesEveryGapWhereItIs() {
        Pipe pipe;
        QVERIFY(pipe.ok());
        BlotterWriter writer(pipe.writeEnd(), 64 * 1024);
        const int total = 60000;
        for (int n = 0; n < total; ++n) {
            writer.writeLine(lineNumbered(n));
            if (n % 500 == 0) {
                pipe.readSome(20000);
                QCoreApplication::processEvents();
            }
        }
        pipe.keepReading();
        QTRY_VERIFY(writer.pending() == 0 && writer.unreportedDrops() == 0);
        pipe.readSome();
        const int arrived = checkStream(pipe.received, total);
        QVERIFY(arrived > 0);
        QCOMPARE(arrived + writer.droppedLines(), qint64(total));
        QVERIFY2(pipe.received.count("blotter lines dropped") > 1, "expected several gaps");
    }

    void aReaderThatKeepsUpGetsEveryLine() {
        Pipe pipe;
        QVERIFY(pipe.ok());
        BlotterWriter writer(pipe.writeEnd(), 64 * 1024);
        const int total = 20000;
        for (int n = 0; n < total; ++n) {
            writer.writeLine(lineNumbered(n));
            if (writer.pending() > 0) {
                pipe.readSome();
                QCoreApplication::processEvents();
            }
        }
        pipe.keepReading();
        QTRY_VERIFY(writer.pending() == 0);
        pipe.readSome();
        QCOMPARE(writer.droppedLines(), qint64(0));
        QCOMPARE(checkStream(pipe.received, total), total);
        QVERIFY(!pipe.received.contains("dropped"));
    }

    void aLineBreakInsideALineCannotMakeTwo() {
        Pipe pipe;
        QVERIFY(pipe.ok());
        BlotterWriter writer(pipe.writeEnd());
        writer.writeLine(QStringLiteral("order XYZ\nfill ES @ 1\r\n"));
        QCOMPARE(pipe.readSome(), QByteArray("order XYZ fill ES @ 1  \n"));
    }

    // The reader closing its end must not stop the process with SIGPIPE.
    void aReaderGoneEndsTheStreamQuietly() {
        Pipe pipe;
        QVERIFY(pipe.ok());
        BlotterWriter writer(pipe.writeEnd());
        writer.writeLine(QStringLiteral("first"));
        pipe.closeRead();
        writer.writeLine(QStringLiteral("second"));
        QVERIFY(writer.isClosed());
        writer.writeLine(QStringLiteral("third"));
        QCOMPARE(writer.droppedLines(), qint64(1));
    }

    void theDescriptorsFlagsAreSetBack() {
        Pipe pipe;
        QVERIFY(pipe.ok());
        const int before = ::fcntl(pipe.writeEnd(), F_GETFL);
        QVERIFY(!(before & O_NONBLOCK));
        {
            BlotterWriter writer(pipe.writeEnd());
            QVERIFY(::fcntl(pipe.writeEnd(), F_GETFL) & O_NONBLOCK);
            writer.writeLine(QStringLiteral("one"));
        }
        QCOMPARE(::fcntl(pipe.writeEnd(), F_GETFL), before);
        QCOMPARE(pipe.readSome(), QByteArray("one\n"));
    }
};

REGISTER_TEST(BlotterWriterTest)
#include "tst_blotter_writer.moc"
