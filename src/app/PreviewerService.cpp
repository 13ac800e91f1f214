#include "app/PreviewerService.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUrl>
#include <QVariantMap>

namespace quorvel {

namespace {

// org.gnome.NautilusPreviewer2, as GNOME Files calls it.
class Previewer2Adaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.NautilusPreviewer2")
    Q_PROPERTY(bool Visible READ visible)
public:
    explicit Previewer2Adaptor(PreviewerService* service) : QDBusAbstractAdaptor(service), service(service) {
        setAutoRelaySignals(true);
    }
    bool visible() const { return service->visible(); }

public slots:
    void ShowFile(const QString& uri, const QString& windowHandle, bool closeIfShown) {
        service->showFile(uri, closeIfShown, true, windowHandle);
    }
    void ShowFile(const QString& uri, const QString& windowHandle, bool closeIfShown, const QString& activationToken) {
        Q_UNUSED(activationToken);
        service->showFile(uri, closeIfShown, true, windowHandle);
    }
    void Close() { service->close(); }

signals:
    void SelectionEvent(uint direction);

private:
    PreviewerService* service;
};

// The older org.gnome.NautilusPreviewer, as Nemo calls it.
class Previewer1Adaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.NautilusPreviewer")
public:
    explicit Previewer1Adaptor(PreviewerService* service) : QDBusAbstractAdaptor(service), service(service) {}

public slots:
    void ShowFile(const QString& uri, int xid, bool closeIfShown) {
        Q_UNUSED(xid);
        service->showFile(uri, closeIfShown, false);
    }
    void Close() { service->close(); }

private:
    PreviewerService* service;
};

// org.nemo.Preview, as Nemo 5 and later call it (on its own object).
class NemoPreviewAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nemo.Preview")
public:
    NemoPreviewAdaptor(QObject* object, PreviewerService* service) : QDBusAbstractAdaptor(object), service(service) {}

public slots:
    void ShowFile(const QString& uri, int xid, bool closeIfShown) {
        Q_UNUSED(xid);
        service->showFile(uri, closeIfShown, false);
    }
    void Close() { service->close(); }

private:
    PreviewerService* service;
};

} // namespace

PreviewerService::PreviewerService(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus(std::move(bus)), nemoObject(new QObject(this)) {
    new Previewer2Adaptor(this);
    new Previewer1Adaptor(this);
    new NemoPreviewAdaptor(nemoObject, this);
}

PreviewerService::~PreviewerService() { release(); }

std::optional<QString> PreviewerService::localPath(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    const QString path = url.toLocalFile();
    if (!path.startsWith(u'/')) return std::nullopt;
    return path;
}

QString PreviewerService::service(Name name) {
    return QString::fromLatin1(name == nemo ? nemoServiceName : serviceName);
}

QString PreviewerService::path(Name name) { return QString::fromLatin1(name == nemo ? nemoObjectPath : objectPath); }

bool PreviewerService::anotherPreviewerPresent(Name name) const {
    QDBusConnectionInterface* busInterface = bus.interface();
    if (!busInterface) return false;
    if (busInterface->isServiceRegistered(service(name)).value() && !owns(name)) return true;
    const QDBusReply<QStringList> activatable = busInterface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service(name));
}

bool PreviewerService::owns(Name name) const {
    QDBusConnectionInterface* busInterface = bus.interface();
    if (!busInterface || !bus.isConnected()) return false;
    const QDBusReply<QString> owner = busInterface->serviceOwner(service(name));
    return owner.isValid() && owner.value() == bus.baseService();
}

bool PreviewerService::owned() const { return owns(files) || owns(nemo); }

bool PreviewerService::claim(bool force) {
    bool any = false;
    for (Name name : names) any = claim(name, force) || any;
    return any;
}

bool PreviewerService::claim(Name name, bool force) {
    if (!bus.isConnected()) return false;
    if (owns(name)) return true;
    if (!force && anotherPreviewerPresent(name)) return false;
    if (!registered[name]) {
        registered[name] = bus.registerObject(path(name), name == nemo ? nemoObject : this, QDBusConnection::ExportAdaptors);
        if (!registered[name]) return false;
    }
    QDBusConnectionInterface* busInterface = bus.interface();
    const auto first = force ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService;
    busInterface->registerService(service(name), first, QDBusConnectionInterface::DontAllowReplacement);
    // An owner that does not let go keeps the name until it quits; then it is ours.
    if (force && !owns(name))
        busInterface->registerService(service(name), QDBusConnectionInterface::QueueService,
                                      QDBusConnectionInterface::DontAllowReplacement);
    return owns(name);
}

void PreviewerService::release() {
    if (!bus.isConnected()) return;
    for (Name name : names) {
        if (QDBusConnectionInterface* busInterface = bus.interface()) busInterface->unregisterService(service(name));
        if (registered[name]) {
            bus.unregisterObject(path(name));
            registered[name] = false;
        }
    }
}

void PreviewerService::showFile(const QString& uri, bool closeIfShown, bool followsSelection, const QString& windowHandle) {
    lastCallerFollowsSelection = followsSelection;
    lastWindowHandle = windowHandle;
    if (onShowFile) onShowFile(localPath(uri), closeIfShown);
}

void PreviewerService::close() {
    if (onClose) onClose();
}

void PreviewerService::visibilityChanged() {
    if (!registered[files]) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(interface2) << QVariantMap{{QStringLiteral("Visible"), visible()}} << QStringList{};
    bus.send(signal);
}

void PreviewerService::sendSelectionEvent(uint direction) {
    if (registered[files]) emit SelectionEvent(direction);
}

} // namespace quorvel

#include "PreviewerService.moc"
