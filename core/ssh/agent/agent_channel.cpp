#include "core/ssh/agent/agent_channel.h"

#include <thread>

#include "core/ssh/agent/agent.h"

namespace kelvo::ssh {
namespace {

std::shared_ptr<const AgentIdentities> identities_of(SessionShared& shared) {
    std::lock_guard lock(shared.agent_mutex);
    return shared.agent_identities;
}

// Reads framed requests and writes framed answers until the channel ends or
// a frame is out of bounds. Holds the connection only while it writes, so
// the owner dropping it ends this task too.
void agent_channel_task(std::weak_ptr<Connection> weak, std::uint64_t id, std::shared_ptr<ChannelInbox> inbox,
                        std::shared_ptr<const AgentIdentities> identities,
                        std::shared_ptr<ConnectionEvents> events) {
    std::string buffer;
    auto fill = [&](std::size_t wanted) {
        while (buffer.size() < wanted) {
            auto next = inbox->next();
            if (!next.message) return false;
            if (next.message->kind == ChannelMessage::Kind::Data) buffer += next.message->bytes;
        }
        return true;
    };
    for (;;) {
        if (!fill(4)) break;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
        if (length == 0 || length > agent_frame_limit) break;
        if (!fill(4 + static_cast<std::size_t>(length))) break;  // early end of the stream
        std::string request = buffer.substr(4, length);
        buffer.erase(0, 4 + static_cast<std::size_t>(length));
        std::string answer =
            agent_answer(request, *identities, events.get()).value_or(std::string(1, '\x05'));
        std::string frame;
        const auto size = static_cast<std::uint32_t>(answer.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((size >> shift) & 0xFF));
        frame += answer;
        auto connection = weak.lock();
        if (!connection || !connection->channel_write(id, frame)) break;
    }
    if (auto connection = weak.lock()) {
        connection->channel_close(id);
        connection->channel_release(id);
    }
}

}  // namespace

void agent_channels_serve(const std::shared_ptr<Connection>& connection, const SessionContext& context) {
    std::weak_ptr<Connection> weak = connection;
    auto shared = context.shared;
    auto events = context.events;
    connection->set_agent_hooks({
        [shared] { return identities_of(*shared) && !identities_of(*shared)->empty(); },
        [weak, shared, events](std::uint64_t id, std::shared_ptr<ChannelInbox> inbox) {
            std::thread(agent_channel_task, weak, id, std::move(inbox), identities_of(*shared), events)
                .detach();
        },
    });
}

}  // namespace kelvo::ssh
