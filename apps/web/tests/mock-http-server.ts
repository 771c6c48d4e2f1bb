// A throwaway HTTP server on 127.0.0.1 for client tests: each request is recorded and answered
// by the route table (method and path, as received, without decoding).
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll } from 'vitest';

export interface RecordedRequest {
  method: string;
  /** The raw request path, query included, as it arrived. */
  path: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

export interface MockAnswer {
  status?: number;
  /** Bytes and strings are sent as they stand; another object as JSON. */
  body?: unknown;
  headers?: Record<string, string>;
}

export type MockRoute = (request: RecordedRequest) => MockAnswer | Promise<MockAnswer>;

export interface MockServer {
  base: string;
  requests: RecordedRequest[];
  /** Routes are keyed "METHOD /path" (raw path without the query); unknown routes answer 404. */
  routes: Map<string, MockRoute>;
  close(): Promise<void>;
}

export async function startMockServer(): Promise<MockServer> {
  const requests: RecordedRequest[] = [];
  const routes = new Map<string, MockRoute>();
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const request: RecordedRequest = { method: req.method ?? 'GET', path: req.url ?? '/', headers: req.headers, body: Buffer.concat(chunks) };
      requests.push(request);
      // The headers asked for are allowed by name: a page's "*" does not cover Authorization.
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': String(req.headers['access-control-request-headers'] ?? '*'), 'Access-Control-Allow-Methods': '*' };
      if (request.method === 'OPTIONS') {
        res.writeHead(204, cors).end();
        return;
      }
      const route = routes.get(`${request.method} ${request.path.split('?')[0]}`);
      void Promise.resolve(route ? route(request) : { status: 404, body: '' }).then((answer) => {
        const raw = answer.body instanceof Uint8Array;
        const json = !raw && typeof answer.body === 'object' && answer.body !== null;
        const text = raw ? (answer.body as Uint8Array) : answer.body === undefined ? '' : json ? JSON.stringify(answer.body) : String(answer.body);
        res.writeHead(answer.status ?? 200, { ...cors, 'Content-Type': json ? 'application/json' : 'text/plain', ...answer.headers }).end(text);
      });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    routes,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/**
 * A mock server for one test file: started before its cases, emptied of requests and routes after
 * each, closed at the end. The returned object holds the server once the file's set-up has run.
 */
export function useMockServer(): { server: MockServer } {
  const state = {} as { server: MockServer };
  beforeAll(async () => {
    state.server = await startMockServer();
  });
  afterEach(() => {
    state.server.requests.length = 0;
    state.server.routes.clear();
  });
  afterAll(() => state.server?.close());
  return state;
}

/** Local storage in memory, for Node cases whose modules persist settings. */
export class MemoryStorage {
  private items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
  clear = () => this.items.clear();
}
