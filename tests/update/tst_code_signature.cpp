/*
 * Runs signed, unsigned and damaged sample files through the signature checks and compares the
 * verdict of each with the expected one. Most tests are table-driven: Qt Test runs a slot once for
 * each row its _data partner adds, and each run builds its own verifier from a kind, a publisher
 * and a list of anchor files. Before them, initTestCase points OpenSSL's default certificate
 * locations at test data, so the results do not depend on the machine's own roots. The header
 * tests patch a good file in memory and write it to a temporary directory, while the truncation
 * test hands memory straight to the check.
 */
#include "update/code_signature.h"
#include "update/installer_verifier.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvanta;
using codesign::Verdict;

namespace orvanta::codesign {
// QCOMPARE finds this overload by argument-dependent lookup, so it has to be in Verdict's own
// namespace. Qt Test frees the result with delete[], hence the qstrdup copy.
char *toString(Verdict verdict)
{
    return qstrdup(describe(verdict));
}
} // namespace orvanta::codesign

namespace {

const QString kFixtures = QStringLiteral(ORVANTA_SIGNATURE_FIXTURES);
const QString kPublisher = QStringLiteral("Orvanta Test Publisher");

QString fixture(const QString &name)
{
    return kFixtures + u'/' + name;
}

// A file that cannot be opened gives the same empty array as an empty one, so damagedHeaders
// checks the result before it indexes into it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so a shorter file leaves no tail of a longer one from an earlier row. The
// data is flushed when the QFile goes out of scope, before the caller has the path verified.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Reads a little-endian value: bytes 00 02 00 00 give 512. The uchar casts matter where char is
// signed, since 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher bytes. The caller
// ensures that four bytes exist at the offset.
quint32 u32(const QByteArray &data, qsizetype at)
{
    return quint32(uchar(data[at])) | quint32(uchar(data[at + 1])) << 8
           | quint32(uchar(data[at + 2])) << 16 | quint32(uchar(data[at + 3])) << 24;
}

// The inverse of u32: 0x1234 is stored as 34 12 00 00. It overwrites in place and never moves the
// bytes that follow.
void putU32(QByteArray &data, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char((value >> (8 * i)) & 0xff);
}

// The certificate table's directory entry of the PE32+ fixtures.
constexpr qsizetype kCertEntry = 0x40 + 24 + 112 + 4 * 8;

} // namespace

class TestCodeSignature : public QObject
{
    Q_OBJECT

private:
    // Serves both as the certificate directory given to OpenSSL, where no root is to be found, and
    // as the place for damaged.exe. It is removed with the test object.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here stops the whole run, so absent fixtures show up once and not as a wrong
        // verdict in every row.
        QVERIFY(QFile::exists(fixture(QStringLiteral("stamp"))));
        // The system's TLS bundle holds a root of the test root's name: it must not count.
        qputenv("SSL_CERT_FILE", QFile::encodeName(fixture(QStringLiteral("namesake-ca.pem"))));
        // OpenSSL has a default directory besides the default file; with only the file redirected,
        // the system's roots could still be found there.
        qputenv("SSL_CERT_DIR", QFile::encodeName(m_dir.path()));
    }

    void authenticode_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("signed by the publisher") << "signed.exe" << Verdict::Valid;
        QTest::newRow("PE32 signed by the publisher") << "signed32.exe" << Verdict::Valid;
        QTest::newRow("SHA-1 digest") << "signed-sha1.exe" << Verdict::Valid;
        QTest::newRow("another publisher") << "other.exe" << Verdict::WrongPublisher;
        QTest::newRow("one byte changed after signing")
            << "tampered.exe" << Verdict::DigestMismatch;
        QTest::newRow("unsigned") << "unsigned.exe" << Verdict::Unsigned;
        QTest::newRow("truncated inside the table") << "truncated.exe" << Verdict::Malformed;
        QTest::newRow("no code-signing usage") << "noeku.exe" << Verdict::NotForCodeSigning;
        QTest::newRow("self-signed") << "selfsigned.exe" << Verdict::Untrusted;
        QTest::newRow("SHA-512 digest") << "signed-sha512.exe" << Verdict::UnsupportedDigest;
        QTest::newRow("nested second signature") << "nested.exe" << Verdict::MultipleSignatures;
        QTest::newRow("a namesake root outside the anchors")
            << "namesake.exe" << Verdict::Untrusted;
        QTest::newRow("revoked by the root's list") << "revoked.exe" << Verdict::Untrusted;
        QTest::newRow("under a code-signing intermediate") << "viacodeca.exe" << Verdict::Valid;
        // A usage limit on an intermediate binds the certificates below it, so the signer's own
        // usage does not help. The chain does reach the anchor, which is why Untrusted is not
        // expected.
        QTest::newRow("under an intermediate limited to TLS servers")
            << "viatlsca.exe" << Verdict::NotForCodeSigning;
        // The publisher's name appearing somewhere among several common names is not enough for a
        // match.
        QTest::newRow("publisher as a second common name")
            << "secondcn.exe" << Verdict::WrongPublisher;
        QTest::newRow("a shell script") << "installer.sh" << Verdict::Malformed;
        QTest::newRow("an empty file") << "missing" << Verdict::Malformed;
    }
    void authenticode()
    {
        QFETCH(QString, file);
        QFETCH(Verdict, verdict);
        const OpenSslVerifier verifier(OpenSslVerifier::Kind::Authenticode, kPublisher,
                                       {fixture(QStringLiteral("ca.pem"))});
        QCOMPARE(verifier.verify(fixture(file)), verdict);
    }

    // Files damaged in ways the tools do not make: each is refused, none crashes.
    void damagedHeaders_data()
    {
        // The number picks the case in damagedHeaders' switch, so the two must be kept in step; a
        // number without a case would leave the file undamaged.
        QTest::addColumn<int>("change");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("table offset past the end") << 0 << Verdict::Malformed;
        QTest::newRow("table size past the end") << 1 << Verdict::Malformed;
        QTest::newRow("unaligned table") << 2 << Verdict::Malformed;
        QTest::newRow("a second certificate entry") << 3 << Verdict::MultipleSignatures;
        QTest::newRow("PE header past the end") << 4 << Verdict::Malformed;
        QTest::newRow("entry length beyond the table") << 5 << Verdict::Malformed;
        QTest::newRow("cut inside the optional header") << 6 << Verdict::Malformed;
        QTest::newRow("unknown optional header magic") << 7 << Verdict::Malformed;
        QTest::newRow("unsigned bytes inside the entry") << 8 << Verdict::Malformed;
    }
    void damagedHeaders()
    {
        QFETCH(int, change);
        QFETCH(Verdict, verdict);
        QByteArray data = readAll(fixture(QStringLiteral("signed.exe")));
        QVERIFY(!data.isEmpty());
        // kCertEntry comes to 232: the PE header at 64, 24 bytes up to the optional header, 112 to
        // the directories and four entries of 8. The entry holds a file offset, then a size. A
        // PE32 file has its directories 16 bytes earlier, so this works for PE32+ only.
        const quint32 table = u32(data, kCertEntry);
        const quint32 size = u32(data, kCertEntry + 4);
        switch (change) {
        case 0: putU32(data, kCertEntry, quint32(data.size()) + 8); break;
        case 1: putU32(data, kCertEntry + 4, size + 8); break;
        // Four bytes put in front move the table off its multiple of 8, for example from 1024 to
        // 1028. Offset and size still describe it correctly, leaving alignment as the only header
        // rule broken.
        case 2:
            data.insert(table, 4, '\0');
            putU32(data, kCertEntry, table + 4);
            break;
        // Appending relies on the table being the last thing in the file; the doubled size then
        // spans two complete entries.
        case 3: {
            const QByteArray entry = data.mid(table, size);
            data.append(entry);
            putU32(data, kCertEntry + 4, size * 2);
            break;
        }
        // The header starts inside the file, but only 8 bytes remain for a signature and file
        // header that take 24.
        case 4: putU32(data, 0x3C, quint32(data.size()) - 8); break;
        // The entry's own length grows while the directory's size stays, so the two disagree by 8.
        case 5: putU32(data, table, size + 8); break;
        // Cuts at byte 148, before the directories begin at 200.
        case 6: data.truncate(0x40 + 24 + 60); break;
        case 7: data[0x40 + 24] = 0x07; break;
        // Both lengths grow together and 4,000 is a multiple of 8, so the headers stay consistent.
        // The Authenticode digest leaves the table out, so it cannot reveal the extra bytes
        // either.
        case 8: // 4,000 bytes the entry's length covers, after the SignedData
            data.append(QByteArray(4000, 'X'));
            putU32(data, table, u32(data, table) + 4000);
            putU32(data, kCertEntry + 4, size + 4000);
            break;
        }
        const QString path = m_dir.filePath(QStringLiteral("damaged.exe"));
        writeAll(path, data);
        const OpenSslVerifier verifier(OpenSslVerifier::Kind::Authenticode, kPublisher,
                                       {fixture(QStringLiteral("ca.pem"))});
        QCOMPARE(verifier.verify(path), verdict);
    }

    void detached_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("signed by the publisher") << "installer.sh" << Verdict::Valid;
        QTest::newRow("another publisher") << "installer-other.sh" << Verdict::WrongPublisher;
        // Authenticode signs a stored digest, so there a changed file gives DigestMismatch. A
        // detached signature covers the content directly, and the same change is expected as
        // BadSignature.
        QTest::newRow("changed after signing") << "installer-tampered.sh" << Verdict::BadSignature;
        QTest::newRow("no signature file") << "installer-unsigned.sh" << Verdict::Unsigned;
        QTest::newRow("no code-signing usage")
            << "installer-noeku.sh" << Verdict::NotForCodeSigning;
        QTest::newRow("self-signed") << "installer-self.sh" << Verdict::Untrusted;
        QTest::newRow("SHA-512 digest") << "installer-sha512.sh" << Verdict::UnsupportedDigest;
        // An embedded signature does not count for this kind.
        QTest::newRow("Authenticode PE, no .p7s") << "signed.exe" << Verdict::Unsigned;
        QTest::newRow("a namesake root outside the anchors")
            << "installer-namesake.sh" << Verdict::Untrusted;
        QTest::newRow("revoked by the root's list") << "installer-revoked.sh" << Verdict::Untrusted;
        QTest::newRow("under a code-signing intermediate")
            << "installer-viacodeca.sh" << Verdict::Valid;
        QTest::newRow("under an intermediate limited to TLS servers")
            << "installer-viatlsca.sh" << Verdict::NotForCodeSigning;
        QTest::newRow("publisher as a second common name")
            << "installer-secondcn.sh" << Verdict::WrongPublisher;
    }
    void detached()
    {
        QFETCH(QString, file);
        QFETCH(Verdict, verdict);
        const OpenSslVerifier verifier(OpenSslVerifier::Kind::DetachedCms, kPublisher,
                                       {fixture(QStringLiteral("ca.pem"))});
        QCOMPARE(verifier.verify(fixture(file)), verdict);
    }

    // The publisher is compared with the common name or the organisation, exactly.
    void publisherName_data()
    {
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("common name") << kPublisher << Verdict::Valid;
        QTest::newRow("organisation") << "Orvanta Test" << Verdict::Valid;
        QTest::newRow("prefix only") << "Orvanta" << Verdict::WrongPublisher;
        QTest::newRow("other case") << kPublisher.toUpper() << Verdict::WrongPublisher;
        // An unset publisher has to match nobody; otherwise it would accept every signer under the
        // anchors.
        QTest::newRow("empty setting") << "" << Verdict::WrongPublisher;
    }
    void publisherName()
    {
        QFETCH(QString, publisher);
        QFETCH(Verdict, verdict);
        const OpenSslVerifier verifier(OpenSslVerifier::Kind::Authenticode, publisher,
                                       {fixture(QStringLiteral("ca.pem"))});
        QCOMPARE(verifier.verify(fixture(QStringLiteral("signed.exe"))), verdict);
    }

    // Only the configured anchors count: without the test root the publisher's own signature
    // has no chain, and the system's TLS bundle (here the namesake root) never gives one.
    void anchorsAreNeeded_data()
    {
        QTest::addColumn<QStringList>("anchors");
        QTest::addColumn<QString>("file");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("no anchors") << QStringList() << "signed.exe" << Verdict::Untrusted;
        QTest::newRow("no anchors, namesake")
            << QStringList() << "namesake.exe" << Verdict::Untrusted;
        // The counterpart of the row above: the file and its publisher name are good, so the
        // missing anchor alone made it Untrusted.
        QTest::newRow("the namesake root named")
            << QStringList{fixture(QStringLiteral("namesake-ca.pem"))} << "namesake.exe"
            << Verdict::Valid;
        // An anchor need not be a self-signed root; the chain may end at an intermediate or, as in
        // the next row, at the signer itself.
        QTest::newRow("the code-signing intermediate alone")
            << QStringList{fixture(QStringLiteral("codeca.pem"))} << "viacodeca.exe"
            << Verdict::Valid;
        QTest::newRow("the signer pinned") << QStringList{fixture(QStringLiteral("publisher.pem"))}
                                           << "signed.exe" << Verdict::Valid;
        // With ca.pem as anchor this file gives WrongPublisher. Untrusted here shows that a
        // missing chain takes precedence over a wrong name.
        QTest::newRow("another signer than the pinned one")
            << QStringList{fixture(QStringLiteral("publisher.pem"))} << "other.exe"
            << Verdict::Untrusted;
    }
    void anchorsAreNeeded()
    {
        QFETCH(QStringList, anchors);
        QFETCH(QString, file);
        QFETCH(Verdict, verdict);
        const OpenSslVerifier verifier(OpenSslVerifier::Kind::Authenticode, kPublisher, anchors);
        QCOMPARE(verifier.verify(fixture(file)), verdict);
    }

    // The platform verifier as start-up makes it, with the test root as the configured anchor.
    void platformVerifier()
    {
        // One verifier handles both files, so the first verdict must not carry over to the second.
        const auto verifier = makePlatformVerifier(kPublisher, {fixture(QStringLiteral("ca.pem"))});
        QCOMPARE(verifier->verify(fixture(QStringLiteral("installer.sh"))), Verdict::Valid);
        QCOMPARE(verifier->verify(fixture(QStringLiteral("installer-namesake.sh"))),
                 Verdict::Untrusted);
    }

    // Every prefix of a signed file is refused without a crash (the fuzz target goes further).
    void everyTruncation()
    {
        const QByteArray data = readAll(fixture(QStringLiteral("signed.exe")));
        const codesign::TrustPolicy policy(kPublisher.toStdString(),
                                           {fixture(QStringLiteral("ca.pem")).toStdString()});
        // Starts with zero bytes and stops one short of the full file, which is expected to
        // verify.
        for (qsizetype length = 0; length < data.size(); ++length) {
            const auto bytes = codesign::Bytes(reinterpret_cast<const uchar *>(data.constData()),
                                               std::size_t(length));
            // Only Valid fails the test, since the reason for refusal may differ with where the
            // cut falls.
            if (codesign::verifyAuthenticode(bytes, policy) == Verdict::Valid)
                QFAIL(qPrintable(QStringLiteral("a prefix of %1 bytes verified").arg(length)));
        }
    }
};

// Creates a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCodeSignature)
#include "tst_code_signature.moc"
