// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Auxiliary display interface of discrete graphics directly below its root port.
 * PB2_ is renamed to the discrete root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "CDFAADG1", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)

    Scope (\_SB.PCI0.PB2_)
    {
        Device (ADG1)
        {
            Name (_ADR, Zero)
            Name (ADGV, 0x02)
            Method (ADGQ, 0, NotSerialized)
            {
                Return (ADGV)
            }
        }

        Method (ADGN, 1, NotSerialized)
        {
            Notify (\_SB.PCI0.PB2_, Arg0)
        }
    }
}
