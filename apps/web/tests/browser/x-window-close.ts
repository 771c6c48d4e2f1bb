// Asks an X window to close as a window manager does when the user presses its title bar's close
// button: a WM_DELETE_WINDOW client message of the WM_PROTOCOLS kind, sent to the window. Under
// xvfb-run no window manager runs and GTK draws no title bar, so this is the request the shell gets
// from a user's close button. A minimal X11 client over the display's local socket (no X library in
// the lane).
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

/** The MIT-MAGIC-COOKIE-1 of the display in the X authority file, or none. */
function cookieOf(display: number): Buffer | null {
  const file = process.env.XAUTHORITY ?? path.join(os.homedir(), '.Xauthority');
  let data: Buffer;
  try {
    data = fs.readFileSync(file);
  } catch {
    return null;
  }
  let at = 0;
  const field = () => {
    const length = data.readUInt16BE(at);
    const value = data.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at + 2 <= data.length) {
    at += 2; // family
    field(); // address
    const number = field().toString();
    const name = field().toString();
    const cookie = field();
    if (name === 'MIT-MAGIC-COOKIE-1' && (number === String(display) || number === '')) return cookie;
  }
  return null;
}

const pad4 = (n: number) => (4 - (n % 4)) % 4;

/** Sends WM_DELETE_WINDOW to the window `windowId` of the display in $DISPLAY; resolves once sent. */
export async function askWindowToClose(windowId: number): Promise<void> {
  const display = Number(/:(\d+)/.exec(process.env.DISPLAY ?? '')?.[1] ?? NaN);
  if (!Number.isFinite(display)) throw new Error(`no local X display in DISPLAY=${process.env.DISPLAY ?? ''}`);
  const socket = net.createConnection(`/tmp/.X11-unix/X${display}`);
  let received = Buffer.alloc(0);
  let wake: (() => void) | null = null;
  socket.on('data', (chunk) => {
    received = Buffer.concat([received, chunk]);
    wake?.();
  });
  const failed = new Promise<never>((_, reject) => socket.once('error', reject));
  const read = async (bytes: number): Promise<Buffer> => {
    while (received.length < bytes) await Promise.race([new Promise<void>((resolve) => (wake = resolve)), failed]);
    const out = received.subarray(0, bytes);
    received = received.subarray(bytes);
    return out;
  };
  try {
    await Promise.race([new Promise<void>((resolve) => socket.once('connect', () => resolve())), failed]);
    // Connection set-up, little-endian, protocol 11.0, with the display's cookie where it has one.
    const cookie = cookieOf(display);
    const name = Buffer.from(cookie ? 'MIT-MAGIC-COOKIE-1' : '');
    const auth = cookie ?? Buffer.alloc(0);
    const setup = Buffer.alloc(12 + name.length + pad4(name.length) + auth.length + pad4(auth.length));
    setup.write('l', 0);
    setup.writeUInt16LE(11, 2);
    setup.writeUInt16LE(0, 4);
    setup.writeUInt16LE(name.length, 6);
    setup.writeUInt16LE(auth.length, 8);
    name.copy(setup, 12);
    auth.copy(setup, 12 + name.length + pad4(name.length));
    socket.write(setup);
    const head = await read(8);
    await read(head.readUInt16LE(6) * 4);
    if (head[0] !== 1) throw new Error(`the X server refused the connection (status ${head[0]})`);

    const intern = async (atom: string): Promise<number> => {
      const text = Buffer.from(atom);
      const request = Buffer.alloc(8 + text.length + pad4(text.length));
      request[0] = 16; // InternAtom
      request[1] = 0; // only-if-exists: no
      request.writeUInt16LE(request.length / 4, 2);
      request.writeUInt16LE(text.length, 4);
      text.copy(request, 8);
      socket.write(request);
      const reply = await read(32);
      if (reply[0] !== 1) throw new Error(`InternAtom ${atom} failed (X error ${reply[1]})`);
      return reply.readUInt32LE(8);
    };
    const protocols = await intern('WM_PROTOCOLS');
    const deleteWindow = await intern('WM_DELETE_WINDOW');

    // SendEvent of a ClientMessage; with no event mask it goes to the client that made the window.
    const request = Buffer.alloc(44);
    request[0] = 25; // SendEvent
    request[1] = 0; // propagate: no
    request.writeUInt16LE(11, 2);
    request.writeUInt32LE(windowId, 4);
    request.writeUInt32LE(0, 8); // event mask
    const event = request.subarray(12);
    event[0] = 33; // ClientMessage
    event[1] = 32; // format
    event.writeUInt32LE(windowId, 4);
    event.writeUInt32LE(protocols, 8);
    event.writeUInt32LE(deleteWindow, 12);
    event.writeUInt32LE(0, 16); // CurrentTime
    socket.write(request);
    // GetInputFocus: its reply comes after the event was sent, so the request has been handled.
    const sync = Buffer.alloc(4);
    sync[0] = 43;
    sync.writeUInt16LE(1, 2);
    socket.write(sync);
    const reply = await read(32);
    if (reply[0] !== 1) throw new Error(`sending WM_DELETE_WINDOW failed (X error ${reply[1]})`);
  } finally {
    socket.destroy();
  }
}
