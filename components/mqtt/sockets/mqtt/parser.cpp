// The incoming packet parser and the callbacks' defaults.
//
// The parser keeps its place in the peer's fields between calls, so a packet may arrive cut
// at any octet and one call may carry several packets: the callbacks are the same however the
// input is cut. String bodies and payloads are copied in bulk into storage that is reused
// from packet to packet; nothing is allocated once the buffers have grown to the traffic.
#include <algorithm>
#include <cstring>

#include "sockets/mqtt.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt {

namespace {

std::string decimal(std::int64_t value) {
  return server::stream_element_offset_edit::image(value);
}

[[noreturn]] void refuse(const std::string& text) {
  throw errors::data_error(text);
}

bool is_publish(std::uint8_t header) {
  return (header & 0xF0) == 0x30;
}

// The packets whose identifier closes them, with the acknowledgement each stands for.
bool acknowledgement_of(std::uint8_t header, acknowledge_type& request) {
  switch (header) {
    case 0x40: request = acknowledge_type::publish_level_1; return true;
    case 0x50: request = acknowledge_type::publish_level_2_received; return true;
    case 0x62: request = acknowledge_type::publish_level_2_release; return true;
    case 0x70: request = acknowledge_type::publish_level_2_complete; return true;
    case 0xB0: request = acknowledge_type::unsubscribed; return true;
    default: return false;
  }
}

}  // namespace

void mqtt_peer::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  std::size_t index = 0;
  const std::size_t size = data.size();
  while (index < size && !refused_) {
    const std::uint8_t octet = data[index];
    switch (state_) {
      case mqtt_state::mqtt_header:
        header_ = octet;
        list_length_ = 0;
        length_ = 0;
        count_ = 1;
        state_ = mqtt_state::mqtt_length;
        ++index;
        break;
      case mqtt_state::mqtt_length:
        ++index;
        length_ += count_ * (octet & 0x7F);
        if ((octet & 0x80) != 0) {
          if (count_ > 2097151) refuse("MQTT length field is larger than 4 octets");
          count_ *= 128;
        } else {
          decide_packet();
        }
        break;
      case mqtt_state::mqtt_packet_id_msb:
        ++index;
        packet_id_ = static_cast<packet_identifier>(octet << 8);
        state_ = mqtt_state::mqtt_packet_id_lsb;
        break;
      case mqtt_state::mqtt_packet_id_lsb:
        ++index;
        packet_id_ = static_cast<packet_identifier>(packet_id_ | octet);
        packet_id_complete();
        break;
      case mqtt_state::mqtt_connect_version:
        ++index;
        connect_version_received(octet);
        break;
      case mqtt_state::mqtt_connect_flags:
        ++index;
        flags_ = octet;
        if ((octet & 0x01) != 0) refuse("MQTT invalid CONNECT request flags");
        length_ -= 1;
        state_ = mqtt_state::mqtt_connect_duration_msb;
        if (length_ < 2) refuse("MQTT CONNECT request does not keep alive duration");
        break;
      case mqtt_state::mqtt_connect_duration_msb:
        ++index;
        keep_alive_ = static_cast<std::uint32_t>(octet) * 256;
        state_ = mqtt_state::mqtt_connect_duration_lsb;
        break;
      case mqtt_state::mqtt_connect_duration_lsb:
        ++index;
        keep_alive_ += octet;
        length_ -= 2;
        next_string();
        if (length_ < 2) refuse("MQTT CONNECT request does not client ID");
        break;
      case mqtt_state::mqtt_connect_acknowledge_flags:
        ++index;
        flags_ = octet;
        if ((octet & 0xFE) != 0) refuse("MQTT invalid CONNACK request flags");
        state_ = mqtt_state::mqtt_connect_return;
        break;
      case mqtt_state::mqtt_connect_return:
        ++index;
        if (octet == 0) {
          on_connect_accepted((flags_ & 0x01) != 0);
        } else {
          on_connect_rejected(static_cast<connect_response>(octet));
        }
        state_ = mqtt_state::mqtt_header;
        break;
      case mqtt_state::mqtt_string_length_msb:
        ++index;
        count_ = static_cast<octet_count>(octet) * 256;
        state_ = mqtt_state::mqtt_string_length_lsb;
        break;
      case mqtt_state::mqtt_string_length_lsb:
        ++index;
        count_ += octet;
        string_length_complete();
        break;
      case mqtt_state::mqtt_string_body: {
        mqtt_string& entry = *list_.get(list_length_);
        const auto take = static_cast<std::size_t>(
            std::min<octet_count>(static_cast<octet_count>(size - index), entry.length - count_));
        std::memcpy(entry.data.get() + count_, data.data() + index, take);
        index += take;
        count_ += static_cast<octet_count>(take);
        if (count_ == entry.length) string_complete();
        break;
      }
      case mqtt_state::mqtt_qos:
        ++index;
        subscribe_qos_received(octet);
        break;
      case mqtt_state::mqtt_return_code:
        ++index;
        return_code_received(octet);
        break;
      case mqtt_state::mqtt_data: {
        const auto take = static_cast<std::size_t>(
            std::min<octet_count>(static_cast<octet_count>(size - index), length_ - count_));
        std::memcpy(data_.get() + count_, data.data() + index, take);
        index += take;
        count_ += static_cast<octet_count>(take);
        if (count_ == length_) publish();
        break;
      }
    }
  }
  pointer = size;
}

// The remaining length is complete: judge the header octet and its length.
void mqtt_peer::decide_packet() {
  const std::uint8_t header = header_;
  if (is_publish(header)) {
    const auto level = static_cast<std::uint8_t>((header >> 1) & 0x03);
    if (level == 3) refuse("MQTT invalid PUBLISH QoS");
    if (length_ < 2) refuse("MQTT PUBLISH request length is less than 2 octets");
    qos_ = static_cast<qos_level>(level);
    next_string();
    return;
  }
  switch (header) {
    case 0x10:
      if (length_ < 12) refuse("MQTT CONNECT request length is less than 12 octets");
      next_string();
      return;
    case 0x20:
      if (length_ != 2) refuse("MQTT CONNACK request length is not 2");
      state_ = mqtt_state::mqtt_connect_acknowledge_flags;
      return;
    case 0x40:
    case 0x50:
    case 0x62:
    case 0x70:
    case 0xB0:
      // UNSUBACK too: anything after its identifier would be read as the next packet.
      if (length_ != 2) {
        acknowledge_type request{};
        acknowledgement_of(header, request);
        refuse("MQTT " + image(request) + " request length is not 2 octets");
      }
      state_ = mqtt_state::mqtt_packet_id_msb;
      return;
    case 0x82:
      if (length_ < 5) refuse("MQTT SUBSCRIBE request length is less than 5 octets");
      state_ = mqtt_state::mqtt_packet_id_msb;
      return;
    case 0x90:
      if (length_ < 3) refuse("MQTT SUBACK requeste length is less than 3 octets");
      state_ = mqtt_state::mqtt_packet_id_msb;
      return;
    case 0xA2:
      // Exactly 4 is one empty filter: parsed, and left to the receiver's topic check.
      if (length_ < 4) refuse("MQTT UNSUBSCRIBE request length is less than 4 octets");
      state_ = mqtt_state::mqtt_packet_id_msb;
      return;
    case 0xC0:
      if (length_ != 0) refuse("MQTT PINGREQ request length is not null");
      on_ping();
      state_ = mqtt_state::mqtt_header;
      return;
    case 0xD0:
      if (length_ != 0) refuse("MQTT PINGRESP request length is not null");
      on_ping_response();
      state_ = mqtt_state::mqtt_header;
      return;
    case 0xE0:
      if (length_ != 0) refuse("MQTT DISCONNECT request length is not null");
      on_disconnect();
      state_ = mqtt_state::mqtt_header;
      return;
    default:
      refuse("Invalid MQTT header: " + header_image(header));
  }
}

void mqtt_peer::packet_id_complete() {
  const std::uint8_t header = header_;
  acknowledge_type request{};
  if (is_publish(header)) {
    // Identifier 0 is not one a sender may use above QoS 0.
    if (packet_id_ == 0) refuse("MQTT PUBLISH request packet identifier is 0");
    length_ -= 2;
    start_payload();
  } else if (acknowledgement_of(header, request)) {
    on_acknowledge(request, packet_id_);
    state_ = mqtt_state::mqtt_header;
  } else if (header == 0x82 || header == 0xA2) {
    if (packet_id_ == 0) {
      refuse(header == 0x82 ? "MQTT SUBSCRIBE request packet identifier is 0"
                            : "MQTT UNSUBSCRIBE request packet identifier is 0");
    }
    length_ -= 2;
    next_string();
  } else {  // SUBACK
    length_ -= 2;
    state_ = mqtt_state::mqtt_return_code;
  }
}

void mqtt_peer::connect_version_received(std::uint8_t octet) {
  version_ = octet;
  // The protocol name may have used up the packet: this octet then is the next packet's,
  // and the count cannot go below zero.
  if (length_ < 1) throw errors::constraint_error();
  length_ -= 1;
  const std::string_view name = string_view_of(1);
  if (name != protocol_name || version_ != protocol_level) {
    // A client of another version of the protocol is told so; anything else is not MQTT.
    if (name == protocol_name || name == "MQIsdp") {
      refuse_protocol(connect_response::unacceptable_protocol_version);
      return;
    }
    refuse("MQTT CONNECT request protocol name is not MQTT");
  }
  if (length_ == 0) refuse("MQTT CONNECT request does not contain flags");
  state_ = mqtt_state::mqtt_connect_flags;
}

void mqtt_peer::refuse_protocol(connect_response response) {
  send_connect_rejected(response);
  shutdown_when_sent();
  refused_ = true;
  state_ = mqtt_state::mqtt_header;
}

void mqtt_peer::string_length_complete() {
  length_ -= 2;
  ++list_length_;
  if (length_ < count_) {
    refuse("MQTT string " + string_name(header_, list_length_) + " has length " +
           decimal(count_) + " exceeding remaining payload data " + decimal(length_));
  }
  mqtt_string& entry = prepare_entry(list_length_, count_);
  entry.length = count_;
  length_ -= count_;
  if (count_ == 0) {
    string_complete();
  } else {
    count_ = 0;
    state_ = mqtt_state::mqtt_string_body;
  }
}

void mqtt_peer::string_complete() {
  const std::uint8_t header = header_;
  if (header == 0x10) {
    connect_string_complete();
  } else if (is_publish(header)) {
    if (qos_ == qos_level::at_most_once) {
      start_payload();
    } else if (length_ < 2) {
      refuse("MQTT publish request does not contain packet identifier");
    } else {
      state_ = mqtt_state::mqtt_packet_id_msb;
    }
  } else if (header == 0x82) {
    if (length_ == 0) refuse("MQTT SUBSCRIBE request does not contain QoS");
    state_ = mqtt_state::mqtt_qos;
  } else {  // UNSUBSCRIBE
    if (length_ == 0) {
      on_unsubscribe(packet_id_, list_length_);
      state_ = mqtt_state::mqtt_header;
    } else if (length_ < 2) {
      refuse("MQTT UNSUBSCRIBE request topic " + decimal(list_length_ + 1) +
             " is shorter than 2 octets");
    } else if (list_length_ >= max_subscribe_topics_) {
      refuse("MQTT UNSUBSCRIBE request topics number exceeds " + decimal(max_subscribe_topics_));
    } else {
      next_string();
    }
  }
}

// The strings of a CONNECT, by index. The entries of absent fields are emptied before the
// count passes them, so nothing of an earlier CONNECT on this connection reads through.
void mqtt_peer::connect_string_complete() {
  switch (list_length_) {
    case 1:
      state_ = mqtt_state::mqtt_connect_version;
      return;
    case 2:
      if ((flags_ & 0x04) == 0) {
        reset_string(3);
        reset_string(4);
        list_length_ = 4;
        break;  // on to the case of index 4
      }
      if (length_ < 4) refuse("MQTT connect does not have will topic and message values");
      next_string();
      return;
    case 3:
      if (length_ < 2) refuse("MQTT connect does not have will message value");
      next_string();
      return;
    default:
      break;
  }
  if (list_length_ == 4) {
    if ((flags_ & 0x80) == 0) {
      reset_string(5);
      list_length_ = 5;
    } else {
      if (length_ < 2) refuse("MQTT connect does not have user name value");
      next_string();
      return;
    }
  }
  if (list_length_ == 5) {
    if ((flags_ & 0x40) == 0) {
      reset_string(6);
      list_length_ = 6;
    } else {
      if (length_ < 2) refuse("MQTT connect does not have password value");
      next_string();
      return;
    }
  }
  // The password, present or not.
  if (length_ != 0) refuse("MQTT connect contains unrecognized data");
  const auto will_qos = static_cast<std::uint8_t>((flags_ >> 3) & 0x03);
  if (will_qos == 3) refuse("MQTT invalid connect will QoS");
  qos_ = static_cast<qos_level>(will_qos);
  const std::string_view will_message = string_view_of(4);
  on_connect(string_view_of(2), (flags_ & 0x02) != 0, string_view_of(3),
             {reinterpret_cast<const std::uint8_t*>(will_message.data()), will_message.size()},
             qos_, (flags_ & 0x20) != 0, string_view_of(5), string_view_of(6),
             std::chrono::seconds(keep_alive_));
  state_ = mqtt_state::mqtt_header;
}

void mqtt_peer::subscribe_qos_received(std::uint8_t octet) {
  if (octet > 2) refuse("MQTT invalid subscribe QoS for " + std::string(string_view_of(list_length_)));
  qos_ = static_cast<qos_level>(octet);
  list_.get(list_length_)->qos = qos_;
  length_ -= 1;
  if (length_ == 0) {
    on_subscribe(packet_id_, list_length_);
    state_ = mqtt_state::mqtt_header;
  } else if (length_ < 3) {
    refuse("MQTT subscribe token " + decimal(list_length_ + 1) + " is shorter than 3 octets");
  } else if (list_length_ == max_subscribe_topics_) {
    refuse("MQTT number of subscribe topics exceeds " + decimal(max_subscribe_topics_));
  } else {
    next_string();
  }
}

void mqtt_peer::return_code_received(std::uint8_t octet) {
  if (list_length_ == max_subscribe_topics_) {
    refuse("MQTT number of subscribe topics exceeds " + decimal(max_subscribe_topics_) +
           " (in subscribe acknowledgement)");
  }
  ++list_length_;
  length_ -= 1;
  mqtt_string* entry = list_.get(list_length_);
  if (entry == nullptr) entry = &prepare_entry(list_length_, 0);
  if (octet <= 2) {
    entry->qos = static_cast<qos_level>(octet);
    entry->failure = false;
  } else if (octet == 0x80) {
    entry->failure = true;
  } else {
    refuse("MQTT invalid SUBACK request return code " + decimal(list_length_));
  }
  if (length_ == 0) {
    codes_.clear();
    for (std::int32_t index = 1; index <= list_length_; ++index) {
      const mqtt_string& code = *list_.get(index);
      codes_.push_back(code.failure ? return_code::failure() : return_code::granted(code.qos));
    }
    on_subscribe_acknowledgement(packet_id_, codes_);
    state_ = mqtt_state::mqtt_header;
  }
}

// The topic (and identifier) of a PUBLISH are in: its payload follows, or it has none.
void mqtt_peer::start_payload() {
  if (length_ == 0) {
    publish();
    return;
  }
  check_length();
  // Taken for this payload alone and given back once it has been handed on, so that a
  // connection holds no payload storage between messages.
  data_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(length_));
  count_ = 0;
  state_ = mqtt_state::mqtt_data;
}

void mqtt_peer::publish() {
  // A broker that sends a topic with the null character breaks the protocol: the connection
  // closes rather than hand the topic on.
  if (string_view_of(1).find('\0') != std::string_view::npos) {
    throw errors::data_error("MQTT published topic contains the null character U+0000");
  }
  // Given back even when the callback fails.
  const std::unique_ptr<std::uint8_t[]> payload = std::move(data_);
  state_ = mqtt_state::mqtt_header;
  on_publish(string_view_of(1), {payload.get(), static_cast<std::size_t>(length_)},
             packet_identification(qos_, packet_id_), (header_ & 0x08) != 0,
             (header_ & 0x01) != 0);
}

// ---------------------------------------------------------------------------------------
// The callbacks' defaults: what the protocol requires an answer for.

void mqtt_peer::on_acknowledge(acknowledge_type request, packet_identifier packet) {
  if (request == acknowledge_type::publish_level_2_received) {
    send_acknowledge(acknowledge_type::publish_level_2_release, packet);
  } else if (request == acknowledge_type::publish_level_2_release) {
    send_acknowledge(acknowledge_type::publish_level_2_complete, packet);
  }
}

void mqtt_peer::on_connect(std::string_view, bool, std::string_view,
                           std::span<const std::uint8_t>, qos_level, bool, std::string_view,
                           std::string_view, duration) {
  // A bare peer serves no clients. The close waits for the CONNACK to be written: closing
  // at once would let the worker drop it unsent.
  send_connect_rejected(connect_response::server_unavailable);
  shutdown_when_sent();
}

void mqtt_peer::on_connect_accepted(bool) {}
void mqtt_peer::on_connect_rejected(connect_response) {}
void mqtt_peer::on_disconnect() {}

void mqtt_peer::on_ping() {
  send_ping_response();
}

void mqtt_peer::on_ping_response() {}

void mqtt_peer::on_publish(std::string_view, std::span<const std::uint8_t>,
                           packet_identification packet, bool, bool) {
  if (packet.qos == qos_level::at_least_once) {
    send_acknowledge(acknowledge_type::publish_level_1, packet.id);
  } else if (packet.qos == qos_level::exactly_once) {
    send_acknowledge(acknowledge_type::publish_level_2_received, packet.id);
  }
}

void mqtt_peer::on_subscribe(packet_identifier packet, std::int32_t topics_number) {
  return_code_list codes(static_cast<std::size_t>(topics_number), return_code::failure());
  send_subscribe_acknowledgement(packet, codes);
}

void mqtt_peer::on_subscribe_acknowledgement(packet_identifier, const return_code_list&) {}

void mqtt_peer::on_unsubscribe(packet_identifier packet, std::int32_t) {
  send_acknowledge(acknowledge_type::unsubscribed, packet);
}

}  // namespace sockets::mqtt
