#!/usr/bin/python3
"""A Secret Service for the credential store's tests, on the session bus it is started on.

It serves what the store uses, with the cases the desktop's keyring does not show on demand:

  --no-default        no "default" alias
  --no-login          no login collection (with --no-default: a new collection needs a prompt)
  --locked ACCOUNT    an entry of the service "svc" for ACCOUNT, secret "locked-secret", whose
                      unlocking needs a prompt

Every prompt waits until the test completes it: the control object /test (interface
test.Control) signals PromptShown(path) when a prompt is shown, and Complete(path) completes it.
Control.Items() lists the items as "collection|account|secret". The script prints "ready" once it
owns the service's name.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = 'org.freedesktop.Secret.Service'
COLLECTION = 'org.freedesktop.Secret.Collection'
ITEM = 'org.freedesktop.Secret.Item'
PROMPT = 'org.freedesktop.Secret.Prompt'
CONTROL = 'test.Control'
ROOT = '/org/freedesktop/secrets'
LOGIN = ROOT + '/collection/login'


class State:
    def __init__(self):
        self.collections = {}  # path -> Collection
        self.items = {}  # path -> Item
        self.aliases = {}
        self.prompts = {}
        self.counter = 0

    def next_path(self, kind):
        self.counter += 1
        return '%s/%s/n%d' % (ROOT, kind, self.counter)


class Prompt(dbus.service.Object):
    def __init__(self, bus, state, control, on_complete):
        self.path = state.next_path('prompt')
        super().__init__(bus, self.path)
        self.state = state
        self.control = control
        self.on_complete = on_complete
        state.prompts[self.path] = self

    @dbus.service.method(PROMPT, in_signature='s', out_signature='')
    def Prompt(self, window_id):
        self.control.PromptShown(dbus.ObjectPath(self.path))

    @dbus.service.method(PROMPT, in_signature='', out_signature='')
    def Dismiss(self):
        self.Completed(True, dbus.String('', variant_level=1))

    @dbus.service.signal(PROMPT, signature='bv')
    def Completed(self, dismissed, result):
        pass

    def complete(self):
        result = self.on_complete()
        self.Completed(False, result)


class Item(dbus.service.Object):
    def __init__(self, bus, state, collection, attributes, secret, locked=False):
        self.path = state.next_path('item')
        super().__init__(bus, self.path)
        self.state = state
        self.collection = collection
        self.attributes = dict(attributes)
        self.secret = bytes(secret)
        self.locked = locked
        state.items[self.path] = self

    @dbus.service.method(ITEM, in_signature='o', out_signature='(oayays)')
    def GetSecret(self, session):
        if self.locked:
            raise dbus.exceptions.DBusException('locked', name='org.freedesktop.Secret.Error.IsLocked')
        return (session, dbus.ByteArray(b''), dbus.ByteArray(self.secret), 'text/plain')

    @dbus.service.method(ITEM, in_signature='(oayays)', out_signature='')
    def SetSecret(self, secret):
        self.secret = bytes(secret[2])

    @dbus.service.method(ITEM, in_signature='', out_signature='o')
    def Delete(self):
        del self.state.items[self.path]
        self.remove_from_connection()
        return dbus.ObjectPath('/')


class Collection(dbus.service.Object):
    def __init__(self, bus, state, path):
        super().__init__(bus, path)
        self.bus = bus
        self.path = path
        self.state = state
        state.collections[path] = self

    @dbus.service.method(COLLECTION, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        attributes = properties.get('org.freedesktop.Secret.Item.Attributes', {})
        item = Item(self.bus, self.state, self.path, attributes, secret[2])
        return (dbus.ObjectPath(item.path), dbus.ObjectPath('/'))


class Control(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, '/test')
        self.state = state

    @dbus.service.signal(CONTROL, signature='o')
    def PromptShown(self, path):
        pass

    @dbus.service.method(CONTROL, in_signature='o', out_signature='')
    def Complete(self, path):
        self.state.prompts.pop(str(path)).complete()

    @dbus.service.method(CONTROL, in_signature='', out_signature='as')
    def Items(self):
        return ['%s|%s|%s' % (i.collection, i.attributes.get('username', ''), i.secret.decode())
                for i in self.state.items.values()]


class Service(dbus.service.Object):
    def __init__(self, bus, state, control):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.state = state
        self.control = control

    @dbus.service.method(SERVICE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, value):
        return (dbus.String('', variant_level=1), dbus.ObjectPath(ROOT + '/session/s1'))

    @dbus.service.method(SERVICE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        unlocked, locked = [], []
        for item in self.state.items.values():
            if all(item.attributes.get(k) == v for k, v in attributes.items()):
                (locked if item.locked else unlocked).append(dbus.ObjectPath(item.path))
        return (dbus.Array(unlocked, signature='o'), dbus.Array(locked, signature='o'))

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        locked = [self.state.items[str(o)] for o in objects
                  if str(o) in self.state.items and self.state.items[str(o)].locked]
        if not locked:
            return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))

        def unlock():
            for item in locked:
                item.locked = False
            return dbus.Array([dbus.ObjectPath(i.path) for i in locked], signature='o',
                              variant_level=1)
        prompt = Prompt(self.bus, self.state, self.control, unlock)
        return (dbus.Array([], signature='o'), dbus.ObjectPath(prompt.path))

    @dbus.service.method(SERVICE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        return dbus.ObjectPath(self.state.aliases.get(name, '/'))

    @dbus.service.method(SERVICE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        def create():
            collection = Collection(self.bus, self.state, self.state.next_path('collection'))
            if alias:
                self.state.aliases[alias] = collection.path
            return dbus.ObjectPath(collection.path, variant_level=1)
        prompt = Prompt(self.bus, self.state, self.control, create)
        return (dbus.ObjectPath('/'), dbus.ObjectPath(prompt.path))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface == SERVICE and name == 'Collections':
            return dbus.Array([dbus.ObjectPath(p) for p in self.state.collections],
                              signature='o', variant_level=1)
        raise dbus.exceptions.DBusException('no such property',
                                            name='org.freedesktop.DBus.Error.UnknownProperty')


def main(args):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = State()
    control = Control(bus, state)
    Service(bus, state, control)
    if '--no-login' not in args:
        Collection(bus, state, LOGIN)
        if '--no-default' not in args:
            state.aliases['default'] = LOGIN
    if '--locked' in args:
        account = args[args.index('--locked') + 1]
        home = LOGIN if LOGIN in state.collections else Collection(
            bus, state, state.next_path('collection')).path
        Item(bus, state, home, {'service': 'svc', 'username': account}, b'locked-secret',
             locked=True)
    name = dbus.service.BusName('org.freedesktop.secrets', bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == '__main__':
    main(sys.argv[1:])
