# The install rule of a small project as plain makefiles and packaging
# recipes write it; the drop-in test runs it from a directory that holds
# the files, with INSTALL and DESTDIR on the command line.
PREFIX = /usr/local
INSTALL = install
BINDIR = $(PREFIX)/bin
MANDIR = $(PREFIX)/share/man/man1
DOCDIR = $(PREFIX)/share/doc/hello
CMAKEDIR = $(PREFIX)/lib/cmake/hello

all:

install: all
	$(INSTALL) -Dm755 hello $(DESTDIR)$(BINDIR)/hello
	$(INSTALL) -D -m 644 hello.1 $(DESTDIR)$(MANDIR)/hello.1
	$(INSTALL) -d $(DESTDIR)$(DOCDIR)
	$(INSTALL) -m 644 -t $(DESTDIR)$(DOCDIR) README NEWS
	$(INSTALL) -D -m 644 -t $(DESTDIR)$(CMAKEDIR) hello-config.cmake hello-config-version.cmake

.PHONY: all install
