// Mails, their attachments and the check made before a mail is queued.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "sockets/smtp/client.hpp"
#include "textora/base64.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"

namespace sockets::smtp::client {

namespace {

std::size_t slot(mail_header header) { return static_cast<std::size_t>(header); }
// Counts from mail_to, the first of the address headers: To is 0, Bcc 1 and Cc 2. A header before
// mail_to would wrap to a huge index.
std::size_t list_slot(mail_header header) {
  return static_cast<std::size_t>(header) - static_cast<std::size_t>(mail_header::mail_to);
}

void require_text_header(mail_header header) {
  if (!is_text_header(header)) throw errors::constraint_error();
}
void require_list_header(mail_header header) {
  if (!is_list_header(header)) throw errors::constraint_error();
}

// Each helper gives a whole line or nothing, so the results can simply be joined. The second CR LF
// at the end is the empty line that closes the header, as is_part_header demands.
std::string part_header(std::string_view content_type, std::string_view disposition,
                        std::string_view description) {
  return get_content_type(content_type) + get_content_disposition(disposition) +
         get_content_description(description) + "Content-Transfer-Encoding: base64\r\n\r\n";
}

mail new_mail() { return mail{object::handle::ref(new mail_object)}; }

mail_object& object_of(mail& message) {
  if (!message.reference.is_valid()) {
    throw errors::use_error("Attaching to an uninitialized mail message");
  }
  return *message.reference.ptr();
}

// A character that would let a header value or an address end its line or start another
// command: the C0 controls and DEL.
bool has_control(std::string_view text) {
  for (const char c : text) {
    // Plain char may be signed: without the cast the octets of UTF-8 text from 0x80 up would be
    // negative, fall below 0x20 and be refused. Tab is 0x09 and counts as a control here.
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F) return true;
  }
  return false;
}

// The value of a part header line goes out as it stands: a line break in it would end the line
// early, and what follows could end the mail ("\r\n.\r\n") and forge another one in the
// user's session.
void require_part_value(std::string_view value, std::string_view name) {
  if (has_control(value)) {
    throw errors::constraint_error("Control character in the " + std::string(name) +
                                   " part header");
  }
}

// A part header made by hand (an attachment object built directly) must still be whole header
// lines, "Name: value" or a folded continuation, each ended by CR LF, and the empty line; or
// nothing at all.
bool is_part_header(std::string_view header) {
  if (header.empty()) return true;
  std::size_t at = 0;
  bool first = true;
  // Each pass takes one line or returns. For "A: b\r\n\r\n" the first line ends at 4 and at
  // becomes 6; the second line is empty, at becomes 8, which is the size, so the header is
  // accepted.
  for (;;) {
    const std::size_t end = header.find("\r\n", at);
    if (end == std::string_view::npos) return false;
    const std::string_view line = header.substr(at, end - at);
    at = end + 2;
    if (line.empty()) return !first && at == header.size();
    if (line.front() == ' ') {
      if (first || has_control(line)) return false;
    } else {
      const std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) return false;
      for (const char c : line.substr(0, colon)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
      }
      if (has_control(line.substr(colon + 1))) return false;
    }
    first = false;
  }
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string image(mail_header header) {
  // The order is that of the mail_header enumerators, since the value is used as the index; a
  // header added there needs its name at the same place here.
  static constexpr std::array<std::string_view, 16> names{
      "From",     "Message-ID", "In-Reply-To", "Subject", "MIME-Version", "Content-Type",
      "Precedence", "References", "Reply-To",  "Sender",  "Archived-At",  "To",
      "Bcc",      "Cc",         "Date",        "Body"};
  return std::string(names[slot(header)]);
}

// --- attachments -------------------------------------------------------------------------

attachment_string::attachment_string(std::string part_header, std::string contents)
    : attachment_object(std::move(part_header)), buffer_(std::move(contents)) {
  if (buffer_.empty()) throw errors::constraint_error();
}

std::size_t attachment_string::read(std::span<std::uint8_t> buffer) {
  // index_ stays within the size of buffer_, so the subtraction cannot wrap. Ten octets read into
  // a buffer of four come as 4, 4, 2 and then 0, which marks the end.
  const std::size_t count = std::min(buffer.size(), buffer_.size() - index_);
  std::memcpy(buffer.data(), buffer_.data() + index_, count);
  index_ += count;
  return count;
}

attachment_stream::attachment_stream(std::string part_header, textora::octet_stream* stream,
                                     bool owned)
    : attachment_object(std::move(part_header)), stream_(stream), owned_(owned) {
  if (stream_ == nullptr) throw errors::constraint_error();
}

attachment_stream::~attachment_stream() {
  // Only an owned stream is deleted; one passed by reference to attach_stream belongs to the
  // caller and must outlive the attachment's reads.
  if (owned_) delete stream_;
}

std::size_t attachment_stream::read(std::span<std::uint8_t> buffer) {
  return stream_->read(buffer);
}

attachment_file::attachment_file(std::string part_header, std::string name)
    : attachment_object(std::move(part_header)), name_(std::move(name)) {
  if (name_.empty()) throw errors::constraint_error();
  // The file is opened when the attachment is made, so attach_file itself reports a missing file.
  // Binary mode keeps the octets unchanged.
  file_ = std::fopen(name_.c_str(), "rb");
  if (file_ == nullptr) {
    throw errors::name_error("Cannot open " + textora::quoted::quote(name_) + ": " +
                             std::strerror(errno));
  }
}

attachment_file::~attachment_file() { close(); }

void attachment_file::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

std::size_t attachment_file::read(std::span<std::uint8_t> buffer) {
  if (file_ == nullptr) return 0;
  const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_);
  // A count of 0 means the end or an error, and either way the file is closed at once; later reads
  // return 0. The buffer must not be empty, since that also gives 0 and closes the file.
  if (count == 0) {
    const bool failed = std::ferror(file_) != 0;
    // Saved before close, because fclose may change errno.
    const int code = errno;
    close();
    if (failed) {
      throw errors::data_error("Error reading attached file " + textora::quoted::quote(name_) +
                               ": " + std::strerror(code));
    }
  }
  return count;
}

std::string get_content_type(std::string_view value) {
  require_part_value(value, "Content-Type");
  return value.empty() ? std::string() : "Content-Type: " + std::string(value) + "\r\n";
}
std::string get_content_disposition(std::string_view value) {
  require_part_value(value, "Content-Disposition");
  return value.empty() ? std::string()
                       : "Content-Disposition: attachment; " + std::string(value) + "\r\n";
}
std::string get_content_description(std::string_view value) {
  require_part_value(value, "Content-Description");
  return value.empty() ? std::string() : "Content-Description: " + std::string(value) + "\r\n";
}

std::unique_ptr<attachment_object> create_string_attachment(std::string_view contents,
                                                            std::string_view content_type,
                                                            std::string_view disposition,
                                                            std::string_view description) {
  return std::make_unique<attachment_string>(part_header(content_type, disposition, description),
                                             std::string(contents));
}

// The header is built first. If a value in it is refused, no attachment exists yet and the stream,
// even one meant to be owned, still belongs to the caller.
std::unique_ptr<attachment_object> create_stream_attachment(textora::octet_stream* contents,
                                                            bool owned,
                                                            std::string_view content_type,
                                                            std::string_view disposition,
                                                            std::string_view description) {
  return std::make_unique<attachment_stream>(part_header(content_type, disposition, description),
                                             contents, owned);
}

// --- the mail object ---------------------------------------------------------------------

mail_object::mail_object() : date(std::chrono::system_clock::now()) {}

mail_object::~mail_object() noexcept(false) {
  // A non-null next means that the object is still linked into a queue. The throw is left out
  // while another exception is in flight, since a second one leaving a destructor during unwinding
  // ends the program.
  if (next != nullptr && std::uncaught_exceptions() == 0) {
    throw errors::program_error("Premature destruction of a queued mail object");
  }
  erase();
}

std::string mail_object::get(mail_header header) const {
  require_text_header(header);
  const auto& text = texts[slot(header)];
  return text ? *text : std::string();
}

mail_address_list mail_object::get_list(mail_header header) const {
  require_list_header(header);
  return addresses[list_slot(header)];
}

void mail_object::set(mail_header header, std::string_view text) {
  require_text_header(header);
  auto& stored = texts[slot(header)];
  // Skips the allocation when nothing changes. Otherwise the new string is built before the old
  // one is freed, so text may be a view of the stored value.
  if (stored && *stored == text) return;
  stored = std::make_unique<std::string>(text);
}

void mail_object::append(std::unique_ptr<attachment_object> attachment) {
  // Taken before the move, which leaves attachment null. The chain is owned through first and each
  // next; last just points at its end and owns nothing.
  attachment_object* raw = attachment.get();
  if (first == nullptr) {
    first = std::move(attachment);
  } else {
    last->next = std::move(attachment);
  }
  last = raw;
}

void mail_object::prepend(std::unique_ptr<attachment_object> attachment) {
  attachment_object* raw = attachment.get();
  attachment->next = std::move(first);
  if (raw->next == nullptr) last = raw;
  first = std::move(attachment);
}

// Empties the mail but leaves date, next and previous alone, so a queued object stays in its
// queue.
void mail_object::erase() {
  status.store(mail_status::mail_pending);
  for (auto& text : texts) text.reset();
  for (auto& list : addresses) list = mail_address_list();
  contents.reset();
  last = nullptr;
  // One by one, so that a long chain does not recurse.
  while (first) first = std::move(first->next);
}

// Turns the mail into a multipart one and may be called again: the headers then have their values
// already, and contents is null. The plain body becomes the first part, ahead of parts that are
// there already.
void set_mime(mail_object& object) {
  object.set(mail_header::mail_mime_version, "1.0");
  object.set(mail_header::mail_content_type,
             "multipart/mixed; boundary=\"" + std::string(boundary) + "\"");
  if (object.contents) {
    object.prepend(create_string_attachment(*object.contents, "text/plain", "", ""));
    object.contents.reset();
  }
}

// Takes the object out of a ring linked both ways and returns its successor, or null when it was
// alone. In a ring of three, deleting the second links the first with the third and returns the
// third.
mail_object* delete_(mail_object* object) {
  if (object == nullptr) return nullptr;
  mail_object* successor = object->next == object ? nullptr : object->next;
  object->previous->next = object->next;
  object->next->previous = object->previous;
  // Cleared before the count drops: the destructor throws for an object whose next is still set.
  // The object itself lives on while other references to it are counted.
  object->previous = nullptr;
  object->next = nullptr;
  if (object->decrement_count() == 0) delete object;
  return successor;
}

// --- mails -------------------------------------------------------------------------------

mail create(std::string_view from, std::string_view subject, const mail_address_list& to,
            std::string_view contents, const mail_address_list& cc, const mail_address_list& bcc,
            time_value date, std::string_view mime) {
  mail result = create(from, subject, to, cc, bcc, date);
  mail_object& object = *result.reference.ptr();
  // Without a MIME type the text stays a plain body, which a later attachment turns into a part.
  // With one, set_mime finds no contents and sets just the headers, and the text becomes the first
  // part.
  if (mime.empty()) {
    object.contents = std::make_unique<std::string>(contents);
  } else {
    set_mime(object);
    object.prepend(create_string_attachment(contents, mime, "", ""));
  }
  return result;
}

mail create(std::string_view from, std::string_view subject, std::string_view to,
            std::string_view contents, const mail_address_list& cc, const mail_address_list& bcc,
            time_value date, std::string_view mime) {
  return create(from, subject, mail_address_list() / to, contents, cc, bcc, date, mime);
}

mail create(std::string_view from, std::string_view subject, const mail_address_list& to,
            const mail_address_list& cc, const mail_address_list& bcc, time_value date) {
  mail result = new_mail();
  mail_object& object = *result.reference.ptr();
  // A sender of blanks alone is stored as an empty text, which check reports as missing.
  object.set(mail_header::mail_from, trim_spaces(from));
  object.addresses[list_slot(mail_header::mail_to)] = to;
  object.addresses[list_slot(mail_header::mail_cc)] = cc;
  object.addresses[list_slot(mail_header::mail_bcc)] = bcc;
  object.set(mail_header::mail_subject, subject);
  object.date = date;
  return result;
}

mail create(std::string_view from, std::string_view subject, std::string_view to,
            const mail_address_list& cc, const mail_address_list& bcc, time_value date) {
  return create(from, subject, mail_address_list() / to, cc, bcc, date);
}

void attach_string(mail& message, std::string_view contents, std::string_view content_type,
                   std::string_view disposition, std::string_view description) {
  mail_object& object = object_of(message);
  set_mime(object);
  object.append(create_string_attachment(contents, content_type, disposition, description));
}

void attach_stream(mail& message, std::unique_ptr<textora::octet_stream> contents,
                   std::string_view content_type, std::string_view disposition,
                   std::string_view description) {
  // Until the release below, the unique_ptr keeps the stream, so a throw from set_mime or from
  // building the part still frees it once.
  mail_object& object = object_of(message);
  set_mime(object);
  object.append(
      create_stream_attachment(contents.get(), true, content_type, disposition, description));
  contents.release();  // now owned by the attachment
}

void attach_stream(mail& message, textora::octet_stream& contents, std::string_view content_type,
                   std::string_view disposition, std::string_view description) {
  mail_object& object = object_of(message);
  set_mime(object);
  object.append(
      create_stream_attachment(&contents, false, content_type, disposition, description));
}

void attach_file(mail& message, std::string_view name, std::string_view content_type,
                 std::string_view disposition, std::string_view description) {
  mail_object& object = object_of(message);
  set_mime(object);
  object.append(std::make_unique<attachment_file>(
      part_header(content_type, disposition, description), std::string(name)));
}

// Demands a body or a part, a sender, a subject and a To address; Cc and Bcc may be empty. It
// records nothing, so what is set afterwards has not been checked.
void check(const mail& message) {
  const mail_object* object = message.reference.ptr();
  if (object == nullptr) throw errors::use_error("Empty mail message");
  if (object->next != nullptr) throw errors::use_error("The mail message is already queued");
  if ((!object->contents || object->contents->empty()) && object->first == nullptr) {
    throw errors::use_error("Missing message body");
  }
  if (object->get(mail_header::mail_from).empty()) {
    throw errors::use_error("Missing sender's address");
  }
  if (object->get(mail_header::mail_subject).empty()) throw errors::use_error("Missing subject");
  if (object->get_list(mail_header::mail_to).is_empty()) {
    throw errors::use_error("Missing recipient's address");
  }
  // A line break in a header value or an address would end the line early and let the rest
  // be read as another header or another SMTP command.
  for (std::size_t h = 0; h < object->texts.size(); ++h) {
    if (object->texts[h] && has_control(*object->texts[h])) {
      throw errors::use_error("Control character in the " +
                              image(static_cast<mail_header>(h)) + " header");
    }
  }
  for (std::size_t l = 0; l < object->addresses.size(); ++l) {
    const mail_address_list& list = object->addresses[l];
    for (std::int32_t i = 1; i <= list.get_length(); ++i) {
      if (has_control(list.get_address(i))) {
        // Reverses list_slot to name the header: list 1 plus the slot of To, 11, is 12, which
        // image gives as Bcc.
        throw errors::use_error(
            "Control character in the " +
            image(static_cast<mail_header>(l + slot(mail_header::mail_to))) + " header");
      }
    }
  }
  // Headers made by part_header were checked while being built; this also covers parts built in
  // another way, and raises constraint_error where the tests above raise use_error.
  for (const attachment_object* part = object->first.get(); part != nullptr;
       part = part->next.get()) {
    if (!is_part_header(part->header)) {
      throw errors::constraint_error("Malformed part header");
    }
  }
}

std::string get(const mail& message, mail_header header) {
  require_text_header(header);
  return message.reference.is_valid() ? message.reference.ptr()->get(header) : std::string();
}

mail_address_list get_list(const mail& message, mail_header header) {
  require_list_header(header);
  return message.reference.is_valid() ? message.reference.ptr()->get_list(header)
                                      : mail_address_list();
}

time_value get_date(const mail& message) {
  if (!message.reference.is_valid()) throw errors::constraint_error("Uninitialized object");
  return message.reference.ptr()->date;
}

mail_status get_status(const mail& message) {
  return message.reference.is_valid() ? message.reference.ptr()->status.load()
                                      : mail_status::mail_pending;
}

void set(mail& message, mail_header header, std::string_view text) {
  require_text_header(header);
  if (!message.reference.is_valid()) message = new_mail();
  message.reference.ptr()->set(header, text);
}

void set(mail& message, mail_header header, const mail_address_list& list) {
  require_list_header(header);
  if (!message.reference.is_valid()) message = new_mail();
  message.reference.ptr()->addresses[list_slot(header)] = list;
}

void set_date(mail& message, time_value date) {
  if (!message.reference.is_valid()) message = new_mail();
  message.reference.ptr()->date = date;
}

void erase(mail& message) {
  if (message.reference.is_valid()) message.reference.ptr()->erase();
}

std::string path_of(std::string_view address) {
  // The last "<" is used, so an earlier one in a display name is passed over: "A <b> <box>" gives
  // "box", and "<>" gives an empty path. Without a closing bracket the whole text is returned,
  // trimmed of blanks.
  const std::size_t open = address.rfind('<');
  if (open != std::string_view::npos) {
    const std::size_t close = address.find('>', open);
    if (close != std::string_view::npos) return std::string(address.substr(open + 1, close - open - 1));
  }
  return std::string(trim_spaces(address));
}

namespace {

// RFC 2047 encoded words of at most 75 characters: 45 octets of UTF-8 give 60 Base64
// characters; a word never splits a character. Each word after the first is folded onto a
// line of its own.
std::string encoded_words(std::string_view value) {
  std::string result;
  std::size_t at = 0;
  while (at < value.size()) {
    // The end moves back while it stands on a continuation octet, 10xxxxxx in bits. With 23
    // two-octet characters, 46 octets, end starts at 45, inside the last character, and goes to
    // 44: the first word takes 22 characters and the second takes one.
    std::size_t end = std::min(value.size(), at + 45);
    while (end < value.size() && end > at &&
           (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) {
      --end;
    }
    // Text that is not valid UTF-8 can have 45 continuation octets in a row; then the word is cut
    // at 45 anyway, since an empty word would keep the loop from moving on.
    if (end == at) end = std::min(value.size(), at + 45);
    // A reader drops the line break and blank between two encoded words, so folding adds nothing
    // to the decoded text.
    if (!result.empty()) result += "\r\n ";
    result += "=?UTF-8?B?" + textora::base64::to_base64(value.substr(at, end - at)) + "?=";
    at = end;
  }
  return result;
}

}  // namespace

// Returns short ASCII text unchanged, encodes text with any octet from 0x80 up and folds the rest.
// The result may hold line breaks, which check refuses, so checking has to come before encoding.
std::string encode_header_value(std::string_view value) {
  bool plain = true;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  }
  if (!plain) return encoded_words(value);
  // Lines of a message may not exceed 998 characters (RFC 5322 2.1.1): a long value is
  // folded before its blanks; one that has a longer word becomes encoded words.
  constexpr std::size_t longest_line = 900;
  if (value.size() <= longest_line) return std::string(value);
  std::string result;
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < value.size()) {
    // The search starts one past at because a piece keeps the blank in front of it: "aaa bbb"
    // splits into "aaa" and " bbb". That blank then opens the folded line, and unfolding gives the
    // value back unchanged.
    std::size_t end = value.find(' ', at + 1);
    if (end == std::string_view::npos) end = value.size();
    if (end - at > longest_line) return encoded_words(value);
    // At 70 characters a piece of 6 still fits into 76 and one of 7 starts a new line. A piece of
    // 77 to 900 gets a line of its own, and line > 0 prevents a break before the first piece.
    if (line > 0 && line + (end - at) > 76) {
      result += "\r\n";
      line = 0;
    }
    result.append(value.substr(at, end - at));
    line += end - at;
    at = end;
  }
  return result;
}

}  // namespace sockets::smtp::client
