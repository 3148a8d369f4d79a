/* The firmware's RAM, gathered as the chip's start-up code sees it: its
 * initialised data in one range and its zero-initialised data in another,
 * apart from the simulator's and the host's. A chip reset restores the
 * first from the image taken before the first boot and clears the second
 * (sim/device/firmware_ram.h); everything else in the process (the world,
 * the wires, the host side of the link) lives on through it.
 *
 * Inputs are the firmware's libraries and object sets by name; a new
 * firmware library must be listed here (the firmware-RAM test checks that
 * every firmware library's data lands in these ranges). Read-only data
 * after relocation (.data.rel.ro) stays where it is: it never changes. */
SECTIONS
{
  .firmware_data : ALIGN(64)
  {
    __firmware_data_start = .;
    *libvumo_runtime.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_quor_hal.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_containers.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_cli.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_cli_shell.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_service_*.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_system_*.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_sdk*.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_nvm3*.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_lwip.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_lwip_port.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_mbedtls.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *libvumo_mbedtls_entropy.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *vumo_board.dir/*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    *vumo_firmware_app.dir/*(.data .data.[!r]* .data.rel .data.rel.[!r]*)
    . = ALIGN(64);
    __firmware_data_end = .;
  }
}
INSERT AFTER .data;

SECTIONS
{
  .firmware_bss (NOLOAD) : ALIGN(64)
  {
    __firmware_bss_start = .;
    *libvumo_runtime.a:*(.bss .bss.*)
    *libvumo_quor_hal.a:*(.bss .bss.*)
    *libvumo_containers.a:*(.bss .bss.*)
    *libvumo_cli.a:*(.bss .bss.*)
    *libvumo_cli_shell.a:*(.bss .bss.*)
    *libvumo_service_*.a:*(.bss .bss.*)
    *libvumo_system_*.a:*(.bss .bss.*)
    *libvumo_sdk*.a:*(.bss .bss.*)
    *libvumo_nvm3*.a:*(.bss .bss.*)
    *libvumo_lwip.a:*(.bss .bss.*)
    *libvumo_lwip_port.a:*(.bss .bss.*)
    *libvumo_mbedtls.a:*(.bss .bss.*)
    *libvumo_mbedtls_entropy.a:*(.bss .bss.*)
    *vumo_board.dir/*(.bss .bss.*)
    *vumo_firmware_app.dir/*(.bss .bss.*)
    . = ALIGN(64);
    __firmware_bss_end = .;
  }
}
INSERT AFTER .bss;
