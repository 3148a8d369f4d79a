#!/usr/bin/env node
// The reference device: matter.js's own On/Off Light, the device our
// controller script and harness are first proven against (our simulated
// light is judged by the same script later).
//
//   node reference_light.mjs [--passcode N] [--discriminator N] [--port N]
//
// Storage goes under MATTER_STORAGE_PATH (the harness gives a fresh directory
// per run). Prints one JSON line on stdout once it is commissionable:
//   {"event":"ready","port":5540,"passcode":...,"discriminator":...,
//    "manualCode":"...","qrCode":"MT:..."}
// and {"event":"onoff","value":true|false} whenever the light changes.
// matter.js's own log goes to stderr. Ends on SIGTERM or SIGINT.
import { parseOptions, emit, failAndExit, prepareMatterJs } from "./cli_options.mjs";

const options = parseOptions(process.argv.slice(2), {
    passcode: { kind: "integer", initial: 20202021, help: "setup passcode" },
    discriminator: { kind: "integer", initial: 3840, help: "long discriminator (0..4095)" },
    port: { kind: "integer", initial: 5540, help: "UDP port of the Matter node" },
});

await prepareMatterJs();
const { ServerNode, VendorId } = await import("@matter/main");
const { OnOffLightDevice } = await import("@matter/main/devices/on-off-light");
try {
    const node = await ServerNode.create({
        id: "reference-light",
        network: { port: options.port },
        commissioning: { passcode: options.passcode, discriminator: options.discriminator },
        productDescription: { name: "TestLight", deviceType: OnOffLightDevice.deviceType },
        basicInformation: {
            vendorName: "Test vendor",
            vendorId: VendorId(0xfff1),
            productName: "TestLight",
            productId: 0x8000,
            nodeLabel: "TestLight",
            serialNumber: "reference-light-1",
            uniqueId: "reference-light-1",
        },
    });
    const light = await node.add(OnOffLightDevice);
    light.events.onOff.onOff$Changed.on(value => emit({ event: "onoff", value }));

    const stop = async () => {
        await node.close();
        process.exit(0);
    };
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);

    await node.start();
    const { manualPairingCode, qrPairingCode } = node.state.commissioning.pairingCodes;
    emit({
        event: "ready",
        port: options.port,
        passcode: options.passcode,
        discriminator: options.discriminator,
        manualCode: manualPairingCode,
        qrCode: qrPairingCode,
    });
} catch (error) {
    failAndExit("start", error);
}
