// Our HTTPS file server on loopback (tests/fakes/https, with its own test CA)
// and a plain HTTP CONNECT proxy that tunnels every request to it, so that an
// application given `https_proxy` reaches "its" real host name here.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const serverScript = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fakes', 'https', 'https_server.py');

// Serves `root` until stopped. `names`: host names its certificate also
// covers. Resolves to { url, port, caFile, stop() }.
export async function startHttpsServer({ root, certs, log, names = [] }) {
  const args = [serverScript, '--root', root, '--certs', certs];
  if (log) args.push('--log', log);
  for (const name of names) args.push('--name', name);
  // It serves until its standard input closes.
  const child = spawn('python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /^PORT (\d+)$/m.exec(text);
      if (found) resolve(Number(found[1]));
    });
    child.on('exit', (code) => reject(new Error(`the HTTPS fake ended with ${code}`)));
  });
  return {
    port,
    url: `https://127.0.0.1:${port}`,
    caFile: path.join(certs, 'ca.pem'),
    stop: () => child.stdin.end(),
  };
}

// A CONNECT proxy on loopback: whatever host a client asks for, the tunnel
// leads to 127.0.0.1:`targetPort`. `targets` lists what was asked for
// ("host:port"), in order. Anything but CONNECT is refused.
export async function startTunnelProxy(targetPort) {
  const targets = [];
  const sockets = new Set();
  const track = (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => socket.destroy());
  };
  const server = net.createServer((client) => {
    track(client);
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      client.off('data', onData);
      const [method, target] = head.subarray(0, end).toString('latin1').split(' ');
      if (method !== 'CONNECT' || !target) {
        client.end('HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      targets.push(target);
      const upstream = net.connect(targetPort, '127.0.0.1', () => {
        client.write('HTTP/1.1 200 Connection established\r\n\r\n');
        const rest = head.subarray(end + 4);
        if (rest.length) upstream.write(rest);
        client.pipe(upstream);
        upstream.pipe(client);
      });
      track(upstream);
      upstream.on('close', () => client.destroy());
      client.on('close', () => upstream.destroy());
    };
    client.on('data', onData);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    targets,
    stop: () => {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}
