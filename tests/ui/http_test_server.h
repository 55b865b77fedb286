#pragma once
// A tiny HTTP server on 127.0.0.1 for the map tests, run by the test's own event loop: it
// answers every request with a fixed status (and a body for GET), or accepts connections and
// never answers. It keeps the requests it saw.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>
#include <vector>

namespace testing_support {

class HttpTestServer {
public:
    enum class Mode { Answer, Silent };

    explicit HttpTestServer(Mode mode = Mode::Answer, int status = 200) : mode_(mode), status_(status) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }

    quint16 port() const { return server_.serverPort(); }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    // Body served for GET requests whose path starts with `prefix`.
    void serve(const QByteArray& prefix, const QByteArray& contentType, const QByteArray& body) {
        bodies_[prefix] = {contentType, body};
    }
    // Request heads received so far (request line and headers).
    const std::vector<QByteArray>& requests() const { return requests_; }
    int connections() const { return connections_; }

    // A port on 127.0.0.1 where nobody listens: connections are refused.
    static quint16 refusedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            sockets_.emplace_back(socket);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                requests_.push_back(head);
                if (mode_ == Mode::Silent)
                    return;
                respond(socket, head);
            });
        }
    }

    void respond(QTcpSocket* socket, const QByteArray& head) {
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        const bool get = !line.isEmpty() && line[0] == "GET";
        const QByteArray path = line.size() > 1 ? line[1] : QByteArray();
        QByteArray type = "text/plain";
        QByteArray body = "ok";
        int status = status_;
        if (get) {
            status = 404;
            for (const auto& [prefix, content] : bodies_)
                if (path.startsWith(prefix)) {
                    status = 200;
                    type = content.first;
                    body = content.second;
                }
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        if (status >= 300 && status < 400)
            reply += "Location: http://" + hostAndPort().toLatin1() + "/elsewhere\r\n";
        reply += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n";
        if (get)
            reply += body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    Mode mode_;
    int status_;
    int connections_ = 0;
    std::map<QByteArray, std::pair<QByteArray, QByteArray>> bodies_;
    std::vector<QByteArray> requests_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
};

}  // namespace testing_support
