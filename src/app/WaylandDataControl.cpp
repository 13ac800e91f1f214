#include "app/WaylandDataControl.h"

#include <QSocketNotifier>

#ifdef QUORVEL_HAVE_WAYLAND
#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#endif

namespace quorvel {

#ifdef QUORVEL_HAVE_WAYLAND

namespace {

// The wire description of the two data-control protocols, which have the same requests and events
// under two sets of names. Only the client's side is described: request and event signatures and the
// interfaces of their object arguments.
struct Protocol {
    wl_interface manager, device, source, offer;
};

constexpr const char* uriListType = "text/uri-list";

// Request and event opcodes (the same in both protocols).
enum : uint32_t { managerGetDataDevice = 1, managerDestroy = 2 };
enum : uint32_t { deviceDestroy = 1 };
enum : uint32_t { offerReceive = 0, offerDestroy = 1 };

struct Messages {
    const wl_interface* types[8];
    wl_message managerRequests[3];
    wl_message deviceRequests[3];
    wl_message deviceEvents[4];
    wl_message sourceRequests[2];
    wl_message sourceEvents[2];
    wl_message offerRequests[2];
    wl_message offerEvents[1];
};

// types: 0 none (string, fd), 1 source, 2 device, 3 seat, 4 source, 5 offer, 6 offer.
void describe(Protocol& p, Messages& m, const char* const names[4], int managerVersion, bool primaryFromTwo) {
    m.types[0] = nullptr;
    m.types[1] = &p.source;
    m.types[2] = &p.device;
    m.types[3] = &wl_seat_interface;
    m.types[4] = &p.source;
    m.types[5] = &p.offer;
    m.types[6] = &p.offer;
    m.types[7] = nullptr;
    m.managerRequests[0] = {"create_data_source", "n", &m.types[1]};
    m.managerRequests[1] = {"get_data_device", "no", &m.types[2]};
    m.managerRequests[2] = {"destroy", "", &m.types[0]};
    m.deviceRequests[0] = {"set_selection", "?o", &m.types[4]};
    m.deviceRequests[1] = {"destroy", "", &m.types[0]};
    m.deviceRequests[2] = {"set_primary_selection", primaryFromTwo ? "2?o" : "?o", &m.types[4]};
    m.deviceEvents[0] = {"data_offer", "n", &m.types[5]};
    m.deviceEvents[1] = {"selection", "?o", &m.types[6]};
    m.deviceEvents[2] = {"finished", "", &m.types[0]};
    m.deviceEvents[3] = {"primary_selection", primaryFromTwo ? "2?o" : "?o", &m.types[6]};
    m.sourceRequests[0] = {"offer", "s", &m.types[0]};
    m.sourceRequests[1] = {"destroy", "", &m.types[0]};
    m.sourceEvents[0] = {"send", "sh", &m.types[0]};
    m.sourceEvents[1] = {"cancelled", "", &m.types[0]};
    m.offerRequests[0] = {"receive", "sh", &m.types[0]};
    m.offerRequests[1] = {"destroy", "", &m.types[0]};
    m.offerEvents[0] = {"offer", "s", &m.types[0]};
    p.manager = {names[0], managerVersion, 3, m.managerRequests, 0, nullptr};
    p.device = {names[1], managerVersion, 3, m.deviceRequests, 4, m.deviceEvents};
    p.source = {names[2], 1, 2, m.sourceRequests, 2, m.sourceEvents};
    p.offer = {names[3], 1, 2, m.offerRequests, 1, m.offerEvents};
}

struct Described {
    Protocol protocol;
    Messages messages;
    Described(const char* const names[4], int version, bool primaryFromTwo) {
        describe(protocol, messages, names, version, primaryFromTwo);
    }
};

const Described& extProtocol() {
    static const char* const names[4] = {"ext_data_control_manager_v1", "ext_data_control_device_v1",
                                         "ext_data_control_source_v1", "ext_data_control_offer_v1"};
    static const Described described(names, 1, false);
    return described;
}

const Described& wlrProtocol() {
    static const char* const names[4] = {"zwlr_data_control_manager_v1", "zwlr_data_control_device_v1",
                                         "zwlr_data_control_source_v1", "zwlr_data_control_offer_v1"};
    static const Described described(names, 2, true);
    return described;
}

void destroyOffer(wl_proxy* offer) {
    if (offer) wl_proxy_marshal_flags(offer, offerDestroy, nullptr, wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
}

} // namespace

struct WaylandDataControl::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    const Protocol* protocol = nullptr;
    uint32_t managerName = 0, managerVersion = 0;
    uint32_t extName = 0, wlrName = 0, wlrVersion = 0;

    // The MIME types of each offer the compositor announced and we have not destroyed.
    std::map<wl_proxy*, std::vector<std::string>> offers;
    // Before the first round trip the compositor tells the clipboard as it was: not a new copy.
    bool ready = false;
    WaylandDataControl* owner = nullptr;

    // The list being read from the selection's owner; a newer selection abandons it.
    int readFd = -1;
    QSocketNotifier* reading = nullptr;
    QByteArray received;

    ~Connection() {
        stopReading();
        for (auto& [offer, types] : offers) destroyOffer(offer);
        if (device) wl_proxy_marshal_flags(device, deviceDestroy, nullptr, wl_proxy_get_version(device), WL_MARSHAL_FLAG_DESTROY);
        if (manager) wl_proxy_marshal_flags(manager, managerDestroy, nullptr, wl_proxy_get_version(manager), WL_MARSHAL_FLAG_DESTROY);
        if (seat) wl_proxy_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    void stopReading() {
        // Also called from the notifier's own signal: it goes once that has returned.
        if (reading) {
            reading->setEnabled(false);
            reading->disconnect();
            reading->deleteLater();
        }
        reading = nullptr;
        if (readFd >= 0) ::close(readFd);
        readFd = -1;
        received.clear();
    }

    void selection(wl_proxy* offer) {
        stopReading();
        const auto found = offer ? offers.find(offer) : offers.end();
        const bool hasList = found != offers.end() &&
                             std::find(found->second.begin(), found->second.end(), uriListType) != found->second.end();
        if (ready && hasList) receive(offer);
        else if (ready) owner->changed(std::nullopt);
        // The offer is of no use once asked (the owner writes on its own); the next selection brings a new one.
        if (found != offers.end()) offers.erase(found);
        destroyOffer(offer);
    }

    void receive(wl_proxy* offer) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            owner->changed(std::nullopt);
            return;
        }
        wl_proxy_marshal_flags(offer, offerReceive, nullptr, wl_proxy_get_version(offer), 0, uriListType, fds[1]);
        wl_display_flush(display);
        ::close(fds[1]);
        readFd = fds[0];
        reading = new QSocketNotifier(readFd, QSocketNotifier::Read);
        QObject::connect(reading, &QSocketNotifier::activated, owner, [this] { readList(); });
    }

    void readList() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, n);
                if (received.size() > ClipboardWatch::uriListLimit) break; // not one file: give up
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return; // more to come
            break; // the end, or an error
        }
        const bool whole = received.size() <= ClipboardWatch::uriListLimit;
        const QByteArray list = received;
        stopReading();
        owner->changed(whole ? std::optional<QByteArray>(list) : std::nullopt);
    }
};

namespace {

using Connection = WaylandDataControl::Connection;

void globalAdded(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat) {
        c->seat = static_cast<wl_proxy*>(wl_registry_bind(c->registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, extProtocol().protocol.manager.name) == 0) {
        c->extName = name;
    } else if (std::strcmp(interface, wlrProtocol().protocol.manager.name) == 0) {
        c->wlrName = name;
        c->wlrVersion = std::min<uint32_t>(version, 2);
    }
}

void globalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {globalAdded, globalRemoved};

void offerType(void* data, wl_proxy* offer, const char* type) {
    auto* c = static_cast<Connection*>(data);
    const auto found = c->offers.find(offer);
    if (found != c->offers.end()) found->second.emplace_back(type);
}

struct OfferListener {
    void (*offer)(void*, wl_proxy*, const char*);
};
const OfferListener offerListener = {offerType};

void deviceDataOffer(void* data, wl_proxy*, wl_proxy* offer) {
    auto* c = static_cast<Connection*>(data);
    c->offers[offer];
    wl_proxy_add_listener(offer, reinterpret_cast<void (**)(void)>(const_cast<OfferListener*>(&offerListener)), c);
}

void deviceSelection(void* data, wl_proxy*, wl_proxy* offer) { static_cast<Connection*>(data)->selection(offer); }

void deviceFinished(void* data, wl_proxy*) {
    // The seat went away: no more selections come on this device.
    auto* c = static_cast<Connection*>(data);
    wl_proxy_marshal_flags(c->device, deviceDestroy, nullptr, wl_proxy_get_version(c->device), WL_MARSHAL_FLAG_DESTROY);
    c->device = nullptr;
}

void devicePrimarySelection(void* data, wl_proxy*, wl_proxy* offer) {
    // The middle-click selection is not a copy; its offer is only let go.
    auto* c = static_cast<Connection*>(data);
    if (!offer) return;
    c->offers.erase(offer);
    destroyOffer(offer);
}

struct DeviceListener {
    void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
const DeviceListener deviceListener = {deviceDataOffer, deviceSelection, deviceFinished, devicePrimarySelection};

} // namespace

std::unique_ptr<WaylandDataControl> WaylandDataControl::open() {
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(nullptr);
    if (!c->display) return nullptr;
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &registryListener, c.get());
    if (wl_display_roundtrip(c->display) < 0 || !c->seat) return nullptr;
    // The protocol that became the standard first, wlroots' own where only that is offered.
    if (c->extName) {
        c->protocol = &extProtocol().protocol;
        c->managerName = c->extName;
        c->managerVersion = 1;
    } else if (c->wlrName) {
        c->protocol = &wlrProtocol().protocol;
        c->managerName = c->wlrName;
        c->managerVersion = c->wlrVersion;
    } else {
        return nullptr;
    }
    c->manager = static_cast<wl_proxy*>(wl_registry_bind(c->registry, c->managerName, &c->protocol->manager, c->managerVersion));
    c->device = wl_proxy_marshal_flags(c->manager, managerGetDataDevice, &c->protocol->device,
                                       wl_proxy_get_version(c->manager), 0, nullptr, c->seat);
    wl_proxy_add_listener(c->device, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener*>(&deviceListener)), c.get());
    auto watch = std::unique_ptr<WaylandDataControl>(new WaylandDataControl(std::move(c)));
    // The clipboard as it is now arrives with this round trip and is not reported.
    if (wl_display_roundtrip(watch->w->display) < 0) return nullptr;
    watch->w->ready = true;
    return watch;
}

WaylandDataControl::WaylandDataControl(std::unique_ptr<Connection> connection) : w(std::move(connection)) {
    w->owner = this;
    auto* notifier = new QSocketNotifier(wl_display_get_fd(w->display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        dispatch();
        if (wl_display_get_error(w->display) != 0) notifier->setEnabled(false); // the compositor went away
    });
}

WaylandDataControl::~WaylandDataControl() = default;

QString WaylandDataControl::protocol() const { return QString::fromLatin1(w->protocol->manager.name); }

void WaylandDataControl::dispatch() {
    // Reads what the socket holds (the notifier said it has something) and runs the handlers.
    if (wl_display_prepare_read(w->display) == 0) wl_display_read_events(w->display);
    wl_display_dispatch_pending(w->display);
    wl_display_flush(w->display);
}

#else

struct WaylandDataControl::Connection {};

std::unique_ptr<WaylandDataControl> WaylandDataControl::open() { return nullptr; }
WaylandDataControl::WaylandDataControl(std::unique_ptr<Connection> connection) : w(std::move(connection)) {}
WaylandDataControl::~WaylandDataControl() = default;
QString WaylandDataControl::protocol() const { return {}; }
void WaylandDataControl::dispatch() {}

#endif

} // namespace quorvel
