// The console's `matter` command and what the chip's Matter light says.
#include <fstream>
#include <iterator>

#include "console.h"
#include "output.h"
#include "qr_text.h"

namespace {

// The Matter channel's number in the form that announce() and report_send() take.
constexpr uint8_t kMatterChannel = static_cast<uint8_t>(vumo_host::Channel::Matter);

// The Certification Declaration from `path`; false with `error` otherwise.
bool read_declaration(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "matter init: cannot read '" + path + "'";
    return false;
  }
  // Reads the whole file as raw bytes; an empty file gives an empty declaration, which passes.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only the size is checked here, against the field's capacity in the host library; the bytes
  // themselves go to the chip unexamined.
  if (out.size() > vumo_host::kMatterDeclarationField) {
    error = "matter init: '" + path + "' holds " + std::to_string(out.size()) +
            " bytes; a Certification Declaration is at most 512";
    return false;
  }
  return true;
}

}  // namespace

void Console::matter(const std::string& args) {
  std::string error;
  const std::optional<MatterCommand> command = parse_matter_command(args, error);
  if (!command) {
    say(error);
    return;
  }
  switch (command->kind) {
    case MatterCommand::Kind::Init: {
      std::vector<uint8_t> declaration;
      // With no file named, the declaration stays empty and init still goes ahead, reported as a
      // declaration of 0 bytes.
      if (!command->declaration_file.empty() && !read_declaration(command->declaration_file, declaration, error)) {
        say(error);
        return;
      }
      // The chip's Matter service starts once we open its channel and waits
      // 5 s for this frame, so the channel opens only now (again after each
      // reboot of the chip: the service starts afresh).
      if (host_->state() == vumo_host::LinkState::Up) host_->announce(kMatterChannel);
      // While the link is not up, nothing is announced here, and report_send() says whether the
      // frame went out, is held or was refused.
      report_send(matter_->initialize(1, "console", declaration), kMatterChannel,
                  "matter init (hardware version 1, declaration of " + std::to_string(declaration.size()) + " bytes)");
      return;
    }
    case MatterCommand::Kind::Window:
      report_send(matter_->open_commissioning_window(), kMatterChannel, "matter window");
      return;
    case MatterCommand::Kind::Switch:
      report_send(matter_->set_switch(command->on), kMatterChannel,
                  std::string("matter switch ") + (command->on ? "on" : "off"));
      return;
    case MatterCommand::Kind::Startup:
      report_send(matter_->set_startup_mode(command->mode), kMatterChannel, "matter startup");
      return;
    case MatterCommand::Kind::Reset:
      report_send(matter_->factory_reset(), kMatterChannel, "matter reset");
      return;
    case MatterCommand::Kind::Status: {
      // Both values are optional; until the chip reports them, the status line says "not reported"
      // instead of a default.
      const auto light = matter_->light_on();
      const auto fabrics = matter_->fabric_count();
      say(std::string("matter: ") + (matter_->backend_ready() ? "running" : "not started ('matter init')") +
          "; light " + (light ? (*light ? "on" : "off") : "not reported") + "; commissioning " +
          vumo_host::matter_commissioning_status_name(matter_->commissioning()) + "; fabrics " +
          (fabrics ? std::to_string(*fabrics) : std::string("not reported")));
      // The codes are shown only once the chip has sent them and flagged that they were made.
      if (const auto& codes = matter_->pairing_codes(); codes && codes->codes_ok) {
        say("matter: manual pairing code " + codes->manual_code + ", QR code " + codes->qr_code);
      }
      return;
    }
  }
}

// Runs on the event thread for each Matter frame the client decodes; frame types with nothing to
// report reach the default case and print nothing.
void Console::matter_event(const vumo_host::MatterEvent& event) {
  using vumo_host::MatterFrameType;
  switch (event.type) {
    case MatterFrameType::BackendReady:
      say("matter: the light is running ('matter window' opens it for a controller)");
      return;
    case MatterFrameType::SwitchState:
      say(std::string("matter: the light is ") +
          (event.state == vumo_host::MatterSwitchState::On ? "on" : "off"));
      return;
    case MatterFrameType::CommissionStatus:
      say(std::string("matter: commissioning ") + vumo_host::matter_commissioning_status_name(event.status));
      return;
    case MatterFrameType::FabricCountUpdate:
      say("matter: " + std::to_string(event.fabric_count) + " fabric(s) commissioned");
      return;
    case MatterFrameType::PairingCodes: {
      // A failed attempt carries no usable codes, so only the failure is reported.
      if (!event.codes_ok) {
        say("matter: the chip could not make its pairing codes (see its log)");
        return;
      }
      // Both codes come from the chip, so they pass through printable_terminal_bytes before being
      // printed; the QR drawing below is built from that printable text.
      const std::string qr = vumo_host::printable_terminal_bytes(
          std::span(reinterpret_cast<const uint8_t*>(event.qr_code.data()), event.qr_code.size()));
      const std::string manual = vumo_host::printable_terminal_bytes(
          std::span(reinterpret_cast<const uint8_t*>(event.manual_code.data()), event.manual_code.size()));
      say("matter: the commissioning window is open; manual pairing code " + manual + ", QR code " + qr);
      // Each line of the text-drawn QR code goes out as its own line of output.
      for (const std::string& line : qr_text_lines(qr)) say(line);
      return;
    }
    default:
      return;
  }
}
